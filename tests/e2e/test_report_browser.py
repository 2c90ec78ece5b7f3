"""The report's page in a real browser: Debian's headless Chromium driven through
chromedriver, inside the suite's private network namespace (so nothing could leave the
machine even if the page tried). The page read in the report's order, and without
script every column shown in that order with the summary's links leading to the first
register of their kind; sorting by a number column and a text column, with a detail
line open; the detail line and the choice of columns; the text filter (letter case and
ё/е aside) and the filters by status, organisation and workstation; the summary's cards
and links; at 1,366 px no sideways scroll and room for the reasons, at 420 px the charts
whole in the window; the print style (controls hidden, A4 landscape pages); record texts
that hold markup shown as text with nothing run; no request made and nothing on the
console; and the same over the hostile fleet (report_hostile.py). The history, given to
the page by tests/report_page: the events listed and narrowed by the same filters, each
row's detail line with its own history, the chart of the runs whole at 420 px, hostile
texts in events shown as text; the page of real runs over a changing fleet lists the
history's events. Once, with the native build: both builds write the same page."""
import base64
import datetime
import json
import re
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from history_fleets import A_NEW_FN, A_OLD_FN, EXPECTED_EVENTS, FLEETS, day, lay_out
from report_fleet import TODAY, put, record
from report_hostile import make_hostile_fleet

HOSTILE = {
    "organizationName": "</script><script>window.pwned = 'script'</script>",
    "address": "<img src=x onerror=\"window.pwned = 'img'\">",
    "hostname": "\"><svg onload=\"window.pwned = 'svg'\">'",
    "modelName": "</td></tr></table><style>body { display: none }</style>",
}
ORGANISATIONS = ["ООО Ромашка", "АО Берёзка", "ИП Яковлев Я. Я.", "ООО Альфа", "ИП Иванов И. И."]
# texts that a narrow column has to wrap: one long word, and a long name of many words
LONG_HOST = "КАССА-" + "Д" * 60
LONG_OFD = "АО «Энергетические системы и коммуникации» " * 3


@pytest.fixture(scope="module")
def page(flavour, build_dir, tmp_path_factory):
    if flavour != "native":
        pytest.skip("the page is the same from both builds: the browser test runs once, with the native build")
    root = tmp_path_factory.mktemp("browser")
    fleet = root / "fleet"
    fn_ends = ["2026-01-10", "2025-06-07", "2025-07-01", "2027-03-01", "2025-06-12"]
    for i, (org, fn_end) in enumerate(zip(ORGANISATIONS, fn_ends)):
        serial = f"00{i + 1}0000000"
        put(fleet / f"WS-{i + 1:02}" / "date" / f"{serial}.json",
            record(serial, f"WS-{i + 1:02}", fn_end=fn_end + " 00:00:00", organizationName=org))
    # the register of WS-03 was on WS-01 before: seen on several workstations
    put(fleet / "WS-01" / "date" / "0030000000.json",
        record("0030000000", "WS-01", current_time="2025-05-01 10:00:00", fn_end="2025-07-01 00:00:00",
               organizationName="ИП Яковлев Я. Я."))
    # a record without an FN date: its empty cell sorts last either way
    put(fleet / "WS-06" / "date" / "0060000000.json",
        record("0060000000", "WS-06", fn_end="", organizationName="ООО Без срока"))
    hostile = dict(HOSTILE)
    put(fleet / "WS-07" / "date" / "0070000000.json", record("0070000000", hostile.pop("hostname"), **hostile))
    put(fleet / "WS-08" / "date" / "0080000000.json",
        record("0080000000", LONG_HOST, organizationName="ООО «ЁЛКА»", ofdName=LONG_OFD))
    put(fleet / "WS-09" / "date" / "0090000000.json", "{\"serialNumber\": ")
    # an older copy of WS-01's folder under another name: listed with the register
    put(fleet / "WS-01-copy" / "date" / "0010000000.json",
        record("0010000000", "ws-01", current_time="2025-06-01 08:00:00", fn_end=fn_ends[0] + " 00:00:00",
               organizationName=ORGANISATIONS[0]))
    r = subprocess.run([str(build_dir / "fiskarium-report"), "--today", TODAY, "--out", "report", "fleet"], cwd=root,
                       capture_output=True)
    assert r.returncode == 0, r.stderr
    return root / "report"


@pytest.fixture(scope="module")
def registers(page):
    return json.loads((page / "registers.json").read_text(encoding="utf-8"))["registers"]


def window(driver, width, height=800):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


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
    window(driver, 1366)
    driver.get((page / "index.html").as_uri())
    yield driver
    driver.quit()


@pytest.fixture
def fresh(browser, page):
    """The page loaded anew at 1,366 px: no sorting, filter, detail line or chosen column
    left from an earlier test."""
    window(browser, 1366)
    browser.get((page / "index.html").as_uri())
    return browser


def column(browser, title):
    """The texts of one column, register rows in the order shown; hidden rows left out."""
    return browser.execute_script("""
        const heads = Array.from(document.querySelectorAll('#registers thead th'));
        const i = heads.findIndex(h => h.textContent === arguments[0]);
        return Array.from(document.querySelectorAll('#registers tbody tr:not(.more)'))
            .filter(r => !r.hidden).map(r => r.cells[i].textContent);""", title)


def serials(browser):
    return column(browser, "Заводской номер")


def click_header(browser, title):
    browser.find_element(By.XPATH, f"//table[@id='registers']/thead//th[text()='{title}']").click()


def set_text_filter(browser, text):
    browser.execute_script("""
        const field = document.getElementById('filter');
        field.value = arguments[0];
        field.dispatchEvent(new Event('input'));""", text)


def choose(browser, select_id, text):
    """Chooses the option with this text (None: the first) as a change by the reader does."""
    assert browser.execute_script("""
        const select = document.getElementById(arguments[0]);
        const i = arguments[1] === null ? 0 : Array.from(select.options).findIndex(o => o.text === arguments[1]);
        if (i < 0) return false;
        select.selectedIndex = i;
        select.dispatchEvent(new Event('change'));
        return true;""", select_id, text), (select_id, text)


def open_detail(browser, serial):
    """Opens the detail line of a register; returns the texts of its terms and values."""
    row = browser.find_element(By.XPATH, f"//table[@id='registers']/tbody/tr[td='{serial}']")
    row.find_element(By.CSS_SELECTOR, "button.open").click()
    return browser.execute_script("""
        const more = arguments[0].nextElementSibling;
        if (!more || !more.classList.contains('more')) return null;
        return Object.fromEntries(Array.from(more.querySelectorAll('dl > div'))
            .map(d => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]));""", row)


def test_the_page_reads_in_the_reports_order(browser, registers):
    assert serials(browser) == [r["serialNumber"] for r in registers]
    assert column(browser, "Статус")[:2] == ["критично", "критично"]


def test_without_script_every_column_shows_in_the_reports_order(browser, page, registers):
    browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    try:
        window(browser, 1366)
        browser.get((page / "index.html").as_uri())
        assert all(h.is_displayed() for h in browser.find_elements(By.CSS_SELECTOR, "#registers thead th"))
        assert serials(browser) == [r["serialNumber"] for r in registers]
        assert not browser.find_element(By.CSS_SELECTOR, ".controls").is_displayed()
        assert browser.find_elements(By.CSS_SELECTOR, "#registers button") == []
        # a summary link still leads to the first register of its kind (scrolled to the
        # top, give or take a fraction of a pixel of the layout)
        browser.find_element(By.CSS_SELECTOR, ".summary a[href='#table-warning']").click()
        first = next(r["serialNumber"] for r in registers if r["status"] == "warning")
        assert browser.execute_script("""
            const row = document.getElementById('table-warning');
            const box = row.getBoundingClientRect();
            return [row.cells[4].textContent, box.top > -1 && box.top < window.innerHeight];""") == [first, True]
    finally:
        browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})


def test_sorting_by_fn_days_and_by_a_text_column(fresh):
    browser = fresh
    assert open_detail(browser, "0020000000") is not None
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
    # the open detail line moved with its register
    assert browser.execute_script("""
        const more = document.querySelector('#registers tr.more');
        return more.previousElementSibling.cells[4].textContent;""") == "0020000000"


def test_the_detail_line_and_the_choice_of_columns(fresh, registers):
    browser = fresh
    address = browser.find_element(By.XPATH, "//table[@id='registers']/thead//th[text()='Адрес']")
    assert not address.is_displayed()
    reg = next(r for r in registers if r["serialNumber"] == "0010000000")
    detail = open_detail(browser, "0010000000")
    assert detail == {"РНМ:": reg["record"]["RNM"], "ИНН:": reg["record"]["INN"],
                      "Адрес:": reg["record"]["address"], "Номер ФН:": reg["record"]["fn_serial"],
                      "Версия ФФД:": reg["record"]["ffdVersion"], "Дата прошивки:": reg["record"]["bootVersion"],
                      "Версия драйвера:": reg["record"]["installed_driver"],
                      "Последние данные:": reg["record"]["current_time"], "Файл записи:": reg["path"],
                      "Записи в других папках:": "fleet/WS-01-copy/date/0010000000.json"}
    assert reg["other_paths"] == ["fleet/WS-01-copy/date/0010000000.json"]
    # the address chosen as a column: shown in the table, no longer in the detail line
    browser.find_element(By.CSS_SELECTOR, ".choice summary").click()
    browser.find_element(By.XPATH, "//div[@id='columns']/label[normalize-space()='Адрес']/input").click()
    assert address.is_displayed()
    assert column(browser, "Адрес")[0] == registers[0]["record"]["address"]
    more = browser.find_element(By.CSS_SELECTOR, "#registers tr.more")
    assert "Адрес:" not in more.text and "Файл записи:" in more.text
    shown = browser.execute_script("""
        return Array.from(document.querySelectorAll('#registers thead th')).filter(h => h.offsetParent).length""")
    assert more.find_element(By.TAG_NAME, "td").get_attribute("colspan") == str(shown)
    # closed again
    browser.find_element(By.XPATH, "//table[@id='registers']/tbody/tr[td='0010000000']//button").click()
    assert browser.find_elements(By.CSS_SELECTOR, "#registers tr.more") == []


def test_the_text_filter_ignores_letter_case_and_e_with_diaeresis(fresh):
    browser = fresh
    field = browser.find_element(By.ID, "filter")
    assert field.is_displayed()
    field.send_keys("ромашка")
    assert column(browser, "Организация") == ["ООО Ромашка"]
    assert browser.find_element(By.ID, "shown").text == "показано: 1 из 8"
    for typed, organisations in [("ёлка", ["ООО «ЁЛКА»"]), ("ЕЛКА", ["ООО «ЁЛКА»"]), ("Елка", ["ООО «ЁЛКА»"]),
                                 ("березка", ["АО Берёзка"]), ("БЕРЁЗКА", ["АО Берёзка"]),
                                 ("5.17.0.1000", None),  # in a detail column: every register
                                 ("нет такого", [])]:
        set_text_filter(browser, typed)
        shown = column(browser, "Организация")
        if organisations is None:
            assert len(shown) == 8, typed
        else:
            assert shown == organisations, typed
    set_text_filter(browser, " ")
    assert len(serials(browser)) == 8
    assert browser.find_element(By.ID, "shown").text == ""


def test_filters_by_status_organisation_and_workstation(fresh, registers):
    browser = fresh
    status, org, host = (Select(browser.find_element(By.ID, i)) for i in ("filter-status", "filter-org", "filter-host"))
    # the choices offer the texts of their columns, each once
    assert org.options[0].text == "Все организации"
    assert sorted(o.text for o in org.options[1:]) == sorted({r["record"]["organizationName"] for r in registers})
    assert sorted(o.text for o in host.options[1:]) == sorted({r["hostname"] for r in registers})

    def expect(keep):
        return [r["serialNumber"] for r in registers if keep(r)]

    cases = [
        ({"status": "критично"}, expect(lambda r: r["status"] == "critical")),
        ({"status": "внимание"}, expect(lambda r: r["status"] == "warning")),
        ({"status": "в норме"}, expect(lambda r: r["status"] == "ok")),
        ({"status": "на нескольких рабочих станциях"}, ["0030000000"]),
        ({"org": "ИП Иванов И. И."}, ["0050000000"]),
        ({"org": "ООО Ромашка"}, expect(lambda r: r["record"]["organizationName"] == "ООО Ромашка")),
        ({"host": "WS-03"}, ["0030000000"]),
        ({"host": LONG_HOST}, ["0080000000"]),
        ({"status": "критично", "org": "АО Берёзка"}, ["0020000000"]),
        ({"status": "в норме", "org": "АО Берёзка"}, []),
        ({"status": "Все статусы", "org": "Все организации", "host": "Все рабочие станции"}, expect(lambda r: True)),
    ]
    ids = {"status": "filter-status", "org": "filter-org", "host": "filter-host"}
    for n, (choice, wanted) in enumerate(cases):
        for name, value in choice.items():
            if n == 0:  # as a person chooses
                {"status": status, "org": org, "host": host}[name].select_by_visible_text(value)
            else:  # the same, in one step
                choose(browser, ids[name], value)
        assert serials(browser) == wanted, choice
        for name in choice:  # back to all before the next case
            choose(browser, ids[name], None)
    # the text filter narrows the choice further
    status.select_by_visible_text("критично")
    set_text_filter(browser, "яковлев")
    assert serials(browser) == []
    assert browser.find_element(By.ID, "shown").text == "показано: 0 из 8"


def test_the_summary_cards_and_links_show_their_registers(fresh, registers):
    browser = fresh
    everyone = [r["serialNumber"] for r in registers]
    of = {s: [r["serialNumber"] for r in registers if r["status"] == s] for s in ("critical", "warning")}
    several = [r["serialNumber"] for r in registers if len(r["hosts"]) > 1]
    assert of["critical"] and of["warning"] and several == ["0030000000"]

    def in_view(element_id):
        return browser.execute_script("""
            const box = document.getElementById(arguments[0]).getBoundingClientRect();
            return box.top >= -1 && box.top < window.innerHeight;""", element_id)

    cards = ".summary a[href='{}']"
    links = ".jump a[href='{}']"
    # the table's registers after the click; None: the sections below leave the table as it was
    cases = [
        (cards.format("#table-critical"), of["critical"], "table"),
        (cards.format("#table-warning"), of["warning"], "table"),
        (cards.format("#table-several"), several, "table"),
        (cards.format("#table"), everyone, "table"),
        (links.format("#table-critical"), of["critical"], "table"),
        (links.format("#several"), None, "several"),
        (links.format("#table-warning"), of["warning"], "table"),
        (links.format("#problems"), None, "problems"),
        (cards.format("#problems"), None, "problems"),
    ]
    before = everyone
    for selector, wanted, target in cases:
        browser.execute_script("window.scrollTo(0, 0)")
        browser.find_element(By.CSS_SELECTOR, selector).click()
        assert serials(browser) == (before if wanted is None else wanted), selector
        assert in_view(target), selector
        before = serials(browser)
    # a card whose view is already in the address, clicked after the filters changed
    browser.find_element(By.CSS_SELECTOR, cards.format("#table-warning")).click()
    Select(browser.find_element(By.ID, "filter-status")).select_by_index(0)
    set_text_filter(browser, "0010000000")
    browser.find_element(By.CSS_SELECTOR, cards.format("#table-warning")).click()
    assert serials(browser) == of["warning"]
    assert browser.find_element(By.ID, "filter").get_attribute("value") == ""
    assert browser.find_element(By.ID, "shown").text == f"показано: {len(of['warning'])} из {len(everyone)}"
    problems = browser.find_elements(By.CSS_SELECTOR, "table.problems tbody tr")
    assert [p.find_element(By.TAG_NAME, "td").text.endswith("0090000000.json") for p in problems] == [True]


def test_fits_1366_px_and_the_charts_fit_420_px(fresh):
    browser = fresh
    width = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    assert width[0] <= width[1] == 1366, width
    assert browser.execute_script("""
        const heads = Array.from(document.querySelectorAll('#registers thead th'));
        return heads.find(h => h.textContent === 'Причины').getBoundingClientRect().width""") >= 200
    # the long texts wrap inside their cells
    assert browser.execute_script("""
        const table = document.getElementById('registers').getBoundingClientRect();
        return Array.from(document.querySelectorAll('#registers td')).every(
            c => c.getBoundingClientRect().right <= table.right + 1 && c.scrollWidth <= c.clientWidth)""")

    window(browser, 420)
    charts = browser.execute_script("""
        return Array.from(document.querySelectorAll('.charts svg.chart')).map(c => {
            const box = c.getBoundingClientRect();
            return [box.left, box.right, box.width, box.height]; })""")
    assert len(charts) == 2  # the terms (the history has a test of its own)
    for left, right, w, h in charts:
        assert 0 <= left and right <= 420 and w > 300 and h > 0, charts
    # scaled as a whole: the drawing keeps its proportions
    natural = browser.execute_script("""
        return Array.from(document.querySelectorAll('.charts svg.chart')).map(c => c.viewBox.baseVal.width / c.viewBox.baseVal.height)""")
    for (left, right, w, h), ratio in zip(charts, natural):
        assert abs(w / h - ratio) < 0.02, (w, h, ratio)
    # the table scrolls in its own box; the page does not
    width = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    assert width[0] <= width[1], width


def test_print_style(fresh):
    browser = fresh
    open_detail(browser, "0010000000")
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    try:
        hidden = browser.execute_script("""
            return ['.controls', '.jump', '#registers button.open'].map(s => {
                const e = document.querySelector(s);
                return e !== null && getComputedStyle(e).display === 'none'; })""")
        assert hidden == [True, True, True]
        assert browser.find_element(By.ID, "registers").is_displayed()
        more = browser.find_element(By.CSS_SELECTOR, "#registers tr.more")
        assert more.is_displayed() and "Адрес:" in more.text
        assert browser.execute_script(
            "return getComputedStyle(document.querySelector('#registers thead th')).position") == "static"
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    # the page's own page size: A4 landscape (842 x 595 points)
    pdf = base64.b64decode(browser.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"])
    boxes = {tuple(round(float(n)) for n in box.split())
             for box in re.findall(rb"/MediaBox\s*\[\s*([\d.\s]+?)\s*\]", pdf)}
    assert boxes == {(0, 0, 842, 595)}, boxes


def test_record_texts_show_as_text_and_run_nothing(fresh):
    browser = fresh
    row = browser.execute_script("""
        return Array.from(document.querySelectorAll('#registers tbody tr'))
            .map(r => Array.from(r.cells).map(c => c.textContent))
            .find(cells => cells.includes('0070000000'));""")
    for text in HOSTILE.values():
        assert text in row
    assert browser.execute_script("return window.pwned === undefined")
    assert browser.find_elements(By.CSS_SELECTOR, "#registers img, #registers svg, body > style") == []
    assert browser.find_element(By.TAG_NAME, "body").is_displayed()
    # opened, its detail line shows the texts as text too
    detail = open_detail(browser, "0070000000")
    assert detail["Адрес:"] == HOSTILE["address"]
    assert browser.execute_script("return window.pwned === undefined")
    assert browser.find_elements(By.CSS_SELECTOR, "#registers img") == []


def test_no_request_and_nothing_on_the_console(browser, page):
    page_url = (page / "index.html").as_uri()
    requests = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            requests.append(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    assert requests and all(url == page_url for url in requests), requests
    assert browser.get_log("browser") == []


def test_the_hostile_fleet_runs_and_loads_nothing(browser, build_dir, tmp_path):
    """The page of the hostile fleet (markup and script in every text, formula starters,
    huge numbers, wrong types, deep nesting, bytes that are not UTF-8, links): every text
    shown as text, each register's detail line opened, the filters used with a hostile
    text; nothing run, no element made from a record, no request but the page itself and
    nothing on the console."""
    expected = make_hostile_fleet(tmp_path / "fleet")
    r = subprocess.run([str(build_dir / "fiskarium-report"), "--today", TODAY, "--out", "report", "fleet"],
                       cwd=tmp_path, capture_output=True)
    assert r.returncode == 0, r.stderr
    url = (tmp_path / "report" / "index.html").as_uri()
    browser.get_log("performance")
    browser.get_log("browser")
    window(browser, 1366)
    browser.get(url)
    shown = browser.execute_script("""
        return Array.from(document.querySelectorAll('#registers tbody tr:not(.more)'))
            .map(r => Array.from(r.cells).map(c => c.textContent).join('\\n')).join('\\n');""")
    for text in expected.texts:
        if "<" in text:
            assert text in shown, text
    for button in browser.find_elements(By.CSS_SELECTOR, "#registers button.open"):
        button.click()
    set_text_filter(browser, "<img src=x")
    set_text_filter(browser, "")
    assert browser.execute_script("return window.pwned === undefined")
    made = browser.execute_script("""
        return {
            scripts: document.scripts.length,
            styles: document.querySelectorAll('style').length,
            foreign: document.querySelectorAll('img, iframe, link, base, object, embed, a[href^="javascript"], '
                                               + 'svg:not(.chart), body style').length,
        };""")
    assert made == {"scripts": 1, "styles": 1, "foreign": 0}, made
    assert browser.find_element(By.TAG_NAME, "body").is_displayed()
    requests = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            requests.append(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    assert requests and all(u == url for u in requests), requests
    assert browser.get_log("browser") == []


# --- the history: the same fleet with a history given to the page (tests/report_page),
# as the run gives it from its database

HOSTILE_EVENT = {
    "hostname": "\"><img src=x onerror=\"window.pwned = 'event host'\">",
    "old": "</script><script>window.pwned = 'event old'</script>",
    "new": "<svg onload=\"window.pwned = 'event new'\"></svg>' & \"",
}
# newest first, as the history gives them; 0990000000 has no record any more (no row)
EVENTS = [
    {"day": TODAY, "kind": "status_changed", "serial": "0020000000", "hostname": "WS-02",
     "old": "внимание", "new": "критично"},
    {"day": TODAY, "kind": "fn_replaced", "serial": "0010000000", "hostname": "WS-01",
     "old": "9999000011112222", "new": "9999000011113333"},
    {"day": "2025-06-08", "kind": "gone", "serial": "0990000000", "hostname": "WS-99", "old": "", "new": ""},
    {"day": "2025-05-20", "kind": "moved", "serial": "0030000000", "hostname": "WS-03", "old": "WS-01", "new": "WS-03"},
    {"day": "2025-05-01", "kind": "address_changed", "serial": "0070000000", **HOSTILE_EVENT},
    {"day": "2025-04-01", "kind": "new", "serial": "0050000000", "hostname": "WS-05", "old": "", "new": ""},
    {"day": "2025-03-15", "kind": "owner_changed", "serial": "0010000000", "hostname": "WS-01",
     "old": "ООО Лютик", "new": "ООО Ромашка"},
]
KIND_TEXT = {"status_changed": "смена состояния", "fn_replaced": "замена ФН", "gone": "пропала из записей",
             "moved": "перенос на другую рабочую станцию", "address_changed": "смена адреса",
             "new": "новая ККТ", "owner_changed": "смена владельца"}
FIRST_DAY = "2025-01-10"


@pytest.fixture(scope="module")
def history_page(page, build_dir):
    """The report over the browser fixture's fleet with EVENTS, a run every week of the
    last year and the registers' first and last days."""
    root = page.parent / "with-history"
    root.mkdir()
    today = datetime.date.fromisoformat(TODAY)
    runs = [{"day": (today - datetime.timedelta(days=7 * w)).isoformat(), "critical": w % 4, "warning": 3 + w % 2,
             "ok": 40 - w % 7} for w in range(52, -1, -1)]
    last = {}
    for e in EVENTS:
        if e["kind"] != "new":
            last.setdefault(e["serial"], e["day"])
    registers = {f"00{i}0000000": {"first_seen": FIRST_DAY} for i in range(1, 9)}
    registers["0050000000"] = {"first_seen": "2025-04-01"}
    registers["0990000000"] = {"first_seen": FIRST_DAY}
    for serial, day in last.items():
        registers[serial]["last_change"] = day
    history = {"kept": True, "note": "", "events": EVENTS, "runs": runs, "registers": registers}
    (root / "history.json").write_text(json.dumps(history, ensure_ascii=False), encoding="utf-8")
    r = subprocess.run([str(build_dir / "report_page"), TODAY, "history.json", "report",
                        str(page.parent / "fleet")], cwd=root, capture_output=True)
    assert r.returncode == 0, r.stderr
    return root / "report" / "index.html"


@pytest.fixture
def with_history(browser, history_page):
    window(browser, 1366)
    browser.get(history_page.as_uri())
    return browser


def events_shown(browser):
    """The events table's rows shown, each as (date, kind, serial number)."""
    return [tuple(r) for r in browser.execute_script("""
        return Array.from(document.querySelectorAll('#changes-table tbody tr')).filter(r => !r.hidden)
            .map(r => [r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent]);""")]


def events_of(keep):
    return [(e["day"], KIND_TEXT[e["kind"]], e["serial"]) for e in EVENTS if keep(e)]


def test_the_history_lists_the_events_and_the_filters_narrow_them(with_history, registers):
    browser = with_history
    rows = browser.execute_script("""
        return Array.from(document.querySelectorAll('#changes-table tbody tr'))
            .map(r => Array.from(r.cells).map(c => c.textContent));""")
    organisation = {r["serialNumber"]: r["record"]["organizationName"] for r in registers}
    assert rows == [[e["day"], KIND_TEXT[e["kind"]], e["serial"], e["hostname"], organisation.get(e["serial"], ""),
                     e["old"], e["new"]] for e in EVENTS]
    # the link under the summary leads to the section
    browser.find_element(By.CSS_SELECTOR, ".jump a[href='#changes']").click()
    assert browser.execute_script("""
        const top = document.getElementById('changes').getBoundingClientRect().top;
        return top >= -1 && top < window.innerHeight;""")
    # the choice of workstations offers the events' workstations too
    host = Select(browser.find_element(By.ID, "filter-host"))
    assert "WS-99" in [o.text for o in host.options]

    status = {r["serialNumber"]: r["status"] for r in registers}
    cases = [
        ({"text": "ромашка"}, events_of(lambda e: organisation.get(e["serial"]) == "ООО Ромашка")),
        ({"text": "ЛЮТИК"}, events_of(lambda e: e["old"] == "ООО Лютик")),
        ({"host": "WS-99"}, events_of(lambda e: e["serial"] == "0990000000")),
        ({"org": "ИП Яковлев Я. Я."}, events_of(lambda e: e["serial"] == "0030000000")),
        ({"status": "критично"}, events_of(lambda e: status.get(e["serial"]) == "critical")),
        ({"status": "на нескольких рабочих станциях"}, events_of(lambda e: e["serial"] == "0030000000")),
        ({"status": "критично", "text": "новая"}, events_of(
            lambda e: status.get(e["serial"]) == "critical" and e["kind"] == "new")),
    ]
    assert all(wanted for _, wanted in cases) and len(cases[4][1]) < len(EVENTS)
    ids = {"status": "filter-status", "org": "filter-org", "host": "filter-host"}
    for choice, wanted in cases:
        for name, value in choice.items():
            if name == "text":
                set_text_filter(browser, value)
            else:
                choose(browser, ids[name], value)
        assert events_shown(browser) == wanted, choice
        shown = browser.find_element(By.CSS_SELECTOR, "[data-shown-for='changes-table']").text
        assert shown == f"показано: {len(wanted)} из {len(EVENTS)}", choice
        set_text_filter(browser, "")
        for name in ids:
            choose(browser, ids[name], None)
    assert events_shown(browser) == events_of(lambda e: True)


def test_a_rows_detail_line_shows_its_own_history(with_history):
    browser = with_history

    def history(serial):
        open_detail(browser, serial)
        return browser.execute_script("""
            const row = Array.from(document.querySelectorAll('#registers tbody tr:not(.more)'))
                .find(r => r.cells[4].textContent === arguments[0]);
            const box = row.nextElementSibling.querySelector('.history');
            return [box.querySelector('p').textContent,
                    Array.from(box.querySelectorAll('li')).map(li => li.textContent)];""", serial)

    # sorted first: a row finds its events wherever it stands
    click_header(browser, "Организация")
    assert history("0010000000") == [
        f"Впервые замечена: {FIRST_DAY}. Последнее изменение: {TODAY}.",
        [f"{TODAY} — замена ФН (WS-01): 9999000011112222 → 9999000011113333",
         "2025-03-15 — смена владельца (WS-01): ООО Лютик → ООО Ромашка"]]
    assert history("0050000000") == ["Впервые замечена: 2025-04-01. Изменений не было.",
                                     ["2025-04-01 — новая ККТ (WS-05)"]]
    assert history("0060000000") == [f"Впервые замечена: {FIRST_DAY}. Изменений не было.", []]
    # the hidden columns still come first in the detail line
    assert open_detail(browser, "0080000000")["ИНН:"]


def test_the_history_fits_1366_px_and_its_chart_420_px(with_history):
    browser = with_history
    width = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    assert width[0] <= width[1] == 1366, width
    assert browser.execute_script("""
        const table = document.getElementById('changes-table').getBoundingClientRect();
        return table.right <= window.innerWidth && Array.from(document.querySelectorAll('#changes-table td')).every(
            c => c.getBoundingClientRect().right <= table.right + 1 && c.scrollWidth <= c.clientWidth)""")
    caption = browser.find_element(By.CSS_SELECTOR, "figure.runs figcaption").text
    assert "критично, внимание, в норме" in caption and "запусков: 53" in caption
    labels = [t.text for t in browser.find_elements(By.CSS_SELECTOR, "figure.runs svg text.label")]
    assert labels == ["критично: сейчас 0, наибольшее 3", "внимание: сейчас 3, наибольшее 4",
                      "в норме: сейчас 40, наибольшее 40"]

    window(browser, 420)
    box = browser.execute_script("""
        const chart = document.querySelector('figure.runs svg.chart');
        const r = chart.getBoundingClientRect();
        return [r.left, r.right, r.width, r.height, chart.viewBox.baseVal.width / chart.viewBox.baseVal.height];""")
    left, right, w, h, ratio = box
    assert 0 <= left and right <= 420 and w > 300 and abs(w / h - ratio) < 0.02, box
    # the lines stay inside the drawing
    assert browser.execute_script("""
        const chart = document.querySelector('figure.runs svg.chart').getBoundingClientRect();
        return Array.from(document.querySelectorAll('figure.runs polyline, figure.runs circle')).every(l => {
            const b = l.getBoundingClientRect();
            return b.left >= chart.left - 1 && b.right <= chart.right + 1 && b.top >= chart.top - 1
                && b.bottom <= chart.bottom + 1; })""")
    width = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    assert width[0] <= width[1], width


def test_hostile_event_texts_show_as_text_and_run_nothing(with_history, history_page):
    browser = with_history
    browser.get_log("browser")
    browser.get(history_page.as_uri())
    row = browser.execute_script("""
        return Array.from(document.querySelectorAll('#changes-table tbody tr'))
            .map(r => Array.from(r.cells).map(c => c.textContent)).find(cells => cells[2] === '0070000000');""")
    assert row[3] == HOSTILE_EVENT["hostname"] and row[5:] == [HOSTILE_EVENT["old"], HOSTILE_EVENT["new"]]
    open_detail(browser, "0070000000")
    item = browser.execute_script("return document.querySelector('#registers tr.more .history li').textContent")
    assert item == f"2025-05-01 — смена адреса ({HOSTILE_EVENT['hostname']}): {HOSTILE_EVENT['old']} → " \
                   f"{HOSTILE_EVENT['new']}"
    set_text_filter(browser, "<img src=x")
    assert [e[2] for e in events_shown(browser)] == ["0070000000"]
    assert browser.execute_script("return window.pwned === undefined")
    made = browser.execute_script("""
        return {scripts: document.scripts.length,
                foreign: document.querySelectorAll('img, iframe, object, embed, svg:not(.chart), body style').length,
                charts: document.querySelectorAll('svg.chart').length};""")
    assert made == {"scripts": 1, "foreign": 0, "charts": 3}, made
    assert browser.get_log("browser") == []


def test_a_real_history_on_the_page(browser, build_dir, tmp_path):
    """The report run day after day over a fleet that changes (history_fleets.py): the
    page of the last run lists the history's events, newest first, as the database has
    them, and the register whose FN was replaced shows it in its own detail line."""
    for n in range(len(FLEETS)):
        lay_out(tmp_path / "fleet", n)
        r = subprocess.run([str(build_dir / "fiskarium-report"), "--today", day(n), "--out", "report", "fleet"],
                           cwd=tmp_path, capture_output=True)
        assert r.returncode == 0, r.stderr
    window(browser, 1366)
    browser.get((tmp_path / "report" / "index.html").as_uri())
    rows = browser.execute_script("""
        return Array.from(document.querySelectorAll('#changes-table tbody tr'))
            .map(r => [r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent,
                       r.cells[3].textContent, r.cells[5].textContent, r.cells[6].textContent]);""")
    newest_first = sorted(EXPECTED_EVENTS, key=lambda e: (-int(e[0].replace("-", "")), e[1]))
    kind_text = {"new": "новая ККТ", "fn_replaced": "замена ФН", "moved": "перенос на другую рабочую станцию",
                 "reregistered": "перерегистрация (РНМ)", "gone": "пропала из записей", "back": "снова в записях"}
    assert [tuple(r) for r in rows] == [(d, kind_text[k], s, h, old, new) for d, s, h, k, old, new in newest_first]
    open_detail(browser, "0000000001")
    first, events = browser.execute_script("""
        const row = Array.from(document.querySelectorAll('#registers tbody tr:not(.more)'))
            .find(r => r.cells[4].textContent === arguments[0]);
        const box = row.nextElementSibling.querySelector('.history');
        return [box.querySelector('p').textContent,
                Array.from(box.querySelectorAll('li')).map(li => li.textContent)];""", "0000000001")
    assert first == f"Впервые замечена: {day(0)}. Последнее изменение: {day(1)}."
    assert events[0] == f"{day(1)} — замена ФН (WS-01): {A_OLD_FN} → {A_NEW_FN}", events
    assert len(events) == 2 and events[1].startswith(f"{day(0)} — новая ККТ (WS-01)"), events
    # the chart of the runs: one point per run
    assert "запусков: 4." in browser.find_element(By.CSS_SELECTOR, "figure.runs figcaption").text
    assert browser.get_log("browser") == []
