"""The report's page in a real browser: Debian's headless Chromium driven through
chromedriver, inside the suite's private network namespace (so nothing could leave the
machine even if the page tried). Sorting by a number column and a text column, the
filter, record texts that hold markup shown as text with nothing run, no request made
and nothing on the console. Once, with the native build: both builds write the same
page."""
import json
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from report_fleet import TODAY, put, record

HOSTILE = {
    "organizationName": "</script><script>window.pwned = 'script'</script>",
    "address": "<img src=x onerror=\"window.pwned = 'img'\">",
    "hostname": "\"><svg onload=\"window.pwned = 'svg'\">'",
    "modelName": "</td></tr></table><style>body { display: none }</style>",
}
ORGANISATIONS = ["ООО Ромашка", "АО Берёзка", "ИП Яковлев Я. Я.", "ООО Альфа", "ИП Иванов И. И."]


@pytest.fixture(scope="module")
def page(flavour, build_dir, tmp_path_factory):
    if flavour != "native":
        pytest.skip("the page is the same from both builds: the browser test runs once, with the native build")
    root = tmp_path_factory.mktemp("browser")
    fn_ends = ["2026-01-10", "2025-06-07", "2025-07-01", "2027-03-01", "2025-06-12"]
    for i, (org, fn_end) in enumerate(zip(ORGANISATIONS, fn_ends)):
        serial = f"00{i + 1}0000000"
        put(root / "fleet" / f"WS-{i + 1:02}" / "date" / f"{serial}.json",
            record(serial, f"WS-{i + 1:02}", fn_end=fn_end + " 00:00:00", organizationName=org))
    # a record without an FN date: its empty cell sorts last either way
    put(root / "fleet" / "WS-06" / "date" / "0060000000.json",
        record("0060000000", "WS-06", fn_end="", organizationName="ООО Без срока"))
    hostile = dict(HOSTILE)
    put(root / "fleet" / "WS-07" / "date" / "0070000000.json", record("0070000000", hostile.pop("hostname"), **hostile))
    r = subprocess.run([str(build_dir / "fiskarium-report"), "--today", TODAY, "--out", "report", "fleet"], cwd=root,
                       capture_output=True)
    assert r.returncode == 0, r.stderr
    return root / "report"


@pytest.fixture(scope="module")
def browser(page, tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={tmp_path_factory.mktemp('chromium-profile')}"]:
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # the browser's own start (its new-tab page) is not the page's doing: drop its logs
    driver.get("about:blank")
    driver.get_log("performance")
    driver.get_log("browser")
    driver.get((page / "index.html").as_uri())
    yield driver
    driver.quit()


def column(browser, title):
    """The texts of one column, rows in the order shown; hidden rows left out."""
    return browser.execute_script("""
        const heads = Array.from(document.querySelectorAll('#registers thead th'));
        const i = heads.findIndex(h => h.textContent === arguments[0]);
        return Array.from(document.querySelectorAll('#registers tbody tr'))
            .filter(r => !r.hidden).map(r => r.cells[i].textContent);""", title)


def click_header(browser, title):
    browser.find_element(By.XPATH, f"//table[@id='registers']/thead//th[text()='{title}']").click()


def test_the_page_reads_in_the_reports_order(browser, page):
    data = json.loads((page / "registers.json").read_text(encoding="utf-8"))
    assert column(browser, "Заводской номер") == [r["serialNumber"] for r in data["registers"]]
    assert column(browser, "Статус")[:2] == ["критично", "критично"]


def test_sorting_by_fn_days_and_by_a_text_column(browser):
    click_header(browser, "Дней до конца ФН")
    days = column(browser, "Дней до конца ФН")
    numbers = [int(d) for d in days if d != ""]
    assert numbers == sorted(numbers) and numbers[0] == -3  # as numbers: -3 before 2, 21 before 214
    assert days[-1] == ""
    click_header(browser, "Дней до конца ФН")
    days = column(browser, "Дней до конца ФН")
    assert [int(d) for d in days if d != ""] == sorted(numbers, reverse=True)
    assert days[-1] == ""  # an empty cell stays last

    click_header(browser, "Организация")
    shown = [o for o in column(browser, "Организация") if o in ORGANISATIONS]
    assert shown == ["АО Берёзка", "ИП Иванов И. И.", "ИП Яковлев Я. Я.", "ООО Альфа", "ООО Ромашка"]
    click_header(browser, "Срок ФН")
    dates = [d for d in column(browser, "Срок ФН") if d]
    assert dates == sorted(dates)


def test_the_filter_hides_rows_without_the_text(browser):
    field = browser.find_element(By.ID, "filter")
    assert field.is_displayed()
    field.send_keys("ромашка")
    assert column(browser, "Организация") == ["ООО Ромашка"]
    assert browser.find_element(By.ID, "shown").text == "показано: 1 из 7"
    field.clear()
    field.send_keys(" ")  # clear() sends no input event
    assert len(column(browser, "Организация")) == 7


def test_record_texts_show_as_text_and_run_nothing(browser):
    row = browser.execute_script("""
        return Array.from(document.querySelectorAll('#registers tbody tr'))
            .map(r => Array.from(r.cells).map(c => c.textContent))
            .find(cells => cells.includes('0070000000'));""")
    for text in HOSTILE.values():
        assert text in row
    assert browser.execute_script("return window.pwned === undefined")
    assert browser.find_elements(By.CSS_SELECTOR, "#registers img, #registers svg, body > style") == []
    assert browser.find_element(By.TAG_NAME, "body").is_displayed()


def test_no_request_and_nothing_on_the_console(browser, page):
    page_url = (page / "index.html").as_uri()
    requests = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            requests.append(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    assert requests and all(url == page_url for url in requests), requests
    assert browser.get_log("browser") == []
