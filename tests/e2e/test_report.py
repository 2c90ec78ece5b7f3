"""fiskarium-report end to end, in every build: a small generated fleet (a workstation
folder with a Cyrillic name among them) read into its files (the page saying when it was
made, in local time), the check for monitoring systems with each of its four outcomes,
the parts for Zabbix, and the command line. (The monitoring programs themselves read
these outputs in tests/monitoring, natively.)"""
import csv
import datetime
import io
import json
import re

import pytest

from report_fleet import TODAY, ReportProgram, make_fleet, put, record


@pytest.fixture(scope="module")
def report(flavour, build_dir, wine):
    return ReportProgram(flavour, build_dir, wine)


def text(data):
    return data.decode("utf-8")


def test_the_files_over_a_fleet(report, tmp_path):
    expected = make_fleet(tmp_path / "fleet")
    started = datetime.datetime.now().replace(microsecond=0)
    r = report.run(["--today", TODAY, "--out", report.path("отчёт", "июнь"), "fleet"], cwd=tmp_path)
    finished = datetime.datetime.now()
    assert r.returncode == 0, r.stderr
    out = tmp_path / "отчёт" / "июнь"
    assert text(r.stdout) == ("ККТ: 4, рабочих станций: 4, критично: 1, внимание: 2, проблем с файлами: 1\n"
                              f"Отчёт: {report.path('отчёт', 'июнь', 'index.html')}\n")
    assert text(r.stderr) == ""
    assert sorted(p.name for p in out.iterdir()) == ["index.html", "registers.csv", "registers.json", "registers.prom"]

    data = json.loads((out / "registers.json").read_text(encoding="utf-8"))
    assert data["today"] == TODAY
    assert {reg["serialNumber"]: reg["status"] for reg in data["registers"]} == expected
    assert [reg["status"] for reg in data["registers"]] == ["critical", "warning", "warning", "ok"]
    critical = data["registers"][0]
    assert critical["path"] == report.path("fleet", "Касса-3", "date", "0055500555.json")
    assert critical["hostname"] == "Касса-3"
    assert critical["record"]["organizationName"] == 'ООО "Ёлка" & сыновья'
    assert (critical["fn_end"], critical["fn_days_left"]) == ("2025-06-07", -3)
    assert (critical["subscription_end"], critical["subscription_days_left"]) == ("2027-12-31", 934)
    assert critical["data_age_days"] == 0
    assert critical["reasons"] == ["ФН истёк 3 дн. назад"]
    moved = next(reg for reg in data["registers"] if reg["serialNumber"] == "0000777777")
    assert moved["hostname"] == "WS-04"
    assert [(h["hostname"], h["current_time"]) for h in moved["hosts"]] == [
        ("WS-04", "2025-06-09 09:00:00"), ("WS-01", "2025-05-02 09:00:00")]
    assert moved["reasons"] == ["на нескольких рабочих станциях: WS-04, WS-01"]
    assert data["problems"] == [{"path": report.path("fleet", "WS-04", "date", "0000000001.json"),
                                 "reason": "не JSON: ошибка синтаксиса JSON в строке 1, столбце 44: "
                                           "неожиданный конец данных"}]

    raw = (out / "registers.csv").read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf")
    assert raw.count(b"\r\n") == 5 and raw.count(b"\n") == 5
    rows = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"), newline=""), delimiter=";"))
    assert rows[0] == ["Статус", "Причины", "Рабочая станция", "Модель", "Заводской номер", "РНМ", "ИНН",
                       "Организация", "Адрес", "ОФД", "Номер ФН", "Срок ФН", "Дней до конца ФН", "Подписка",
                       "Дней до конца подписки", "Версия ФФД", "Дата прошивки", "Версия драйвера", "Последние данные",
                       "Возраст данных, дн.", "Файл записи"]
    assert [row[4] for row in rows[1:]] == [reg["serialNumber"] for reg in data["registers"]]
    assert rows[1][7] == 'ООО "Ёлка" & сыновья'
    assert rows[1][9] == "ООО Такском"
    assert rows[1][12] == "-3"
    assert [row[20] for row in rows[1:]] == [reg["path"] for reg in data["registers"]]

    prom = (out / "registers.prom").read_bytes()
    assert b"\r" not in prom and prom.endswith(b"\n")
    lines = prom.decode("utf-8").splitlines()
    assert "fiskarium_registers 4" in lines
    assert 'fiskarium_registers_by_status{status="critical"} 1' in lines
    assert "fiskarium_problem_files 1" in lines
    labels = 'serial="0055500555",workstation="Касса-3",model="ШТРИХ-М-01Ф"'
    assert f"fiskarium_fn_remaining_seconds{{{labels}}} -259200" in lines
    assert f"fiskarium_status{{{labels}}} 2" in lines
    assert 'fiskarium_workstations{serial="0000777777",workstation="WS-04",model="ШТРИХ-М-01Ф"} 2' in lines

    page = (out / "index.html").read_text(encoding="utf-8")
    assert "ООО &quot;Ёлка&quot; &amp; сыновья" in page
    assert re.search(r'<li><a href="#table"><b>4</b>ККТ</a></li>', page)
    # when it was made, local time, beside the day that days are counted from
    made = re.search(r"Сформирован (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) по местному времени\. "
                     r"Дни до конца сроков и возраст данных считаются от 2025-06-10\.", page)
    assert made, page[:3000]
    made = datetime.datetime.strptime(made[1], "%Y-%m-%d %H:%M:%S")
    assert started - datetime.timedelta(seconds=1) <= made <= finished, (started, made, finished)
    order = [page.index(f"<td>{reg['serialNumber']}</td>") for reg in data["registers"]]
    assert order == sorted(order)


@pytest.mark.parametrize("case", ["ok", "warning", "critical", "unknown-empty", "unknown-missing"])
def test_check_for_monitoring_systems(report, tmp_path, case):
    fleet = tmp_path / "fleet"
    fleet.mkdir()
    if case in ("ok", "warning", "critical"):
        put(fleet / "WS-01" / "date" / "0012345678.json", record("0012345678", "WS-01"))
    if case == "warning":
        put(fleet / "WS-02" / "date" / "0087654321.json",
            record("0087654321", "WS-02", current_time="2025-05-29 10:00:00"))
    if case == "critical":
        put(fleet / "Касса-3" / "date" / "0055500555.json",
            record("0055500555", "Касса-3", licenses="Подписка до 1 квартала 2025 года"))
    dirs = ["fleet", "missing"] if case == "unknown-missing" else ["fleet"]
    r = report.run(["--check", "--today", TODAY, *dirs], cwd=tmp_path)
    line = text(r.stdout)
    perf = " | registers={} critical={} warning={} fn_expired=0 stale={} problems={}\n"
    want = {
        "ok": (0, "OK - ККТ: 1, все в норме" + perf.format(1, 0, 0, 0, 0)),
        "warning": (1, "WARNING - ККТ: 2, внимание: 1; 0087654321 (WS-02): нет свежих данных 12 дн."
                    + perf.format(2, 0, 1, 1, 0)),
        "critical": (2, "CRITICAL - ККТ: 2, критично: 1; 0055500555 (Касса-3): подписка истекла 71 дн. назад"
                     + perf.format(2, 1, 0, 0, 0)),
        "unknown-empty": (3, "UNKNOWN - не найдено ни одной записи ККТ; ККТ: 0" + perf.format(0, 0, 0, 0, 0)),
    }
    if case == "unknown-missing":
        assert r.returncode == 3, line
        assert line.startswith("UNKNOWN - не удалось прочитать каталог: open missing: ")
        assert line.endswith(perf.format(0, 0, 0, 0, 1))
    else:
        assert (r.returncode, line) == want[case]
    # the check writes files only when --out is given
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fleet"]


def test_check_writes_the_files_with_out(report, tmp_path):
    make_fleet(tmp_path / "fleet")
    r = report.run(["--check", "--out", "report", "--today", TODAY, "fleet"], cwd=tmp_path)
    assert r.returncode == 2, r.stdout
    assert text(r.stdout).startswith("CRITICAL - ККТ: 4, критично: 1, внимание: 2, проблем с файлами: 1; ")
    assert sorted(p.name for p in (tmp_path / "report").iterdir()) == [
        "index.html", "registers.csv", "registers.json", "registers.prom"]


def zabbix_part(key):
    """The part of a register's key (report/zabbix.h): FNV-1a of its bytes, modulo 8, plus 1.
    Written out here too, because it must never change: templates in use hold the parts."""
    h = 0x811C9DC5
    for byte in key.encode():
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    return h % 8 + 1


def test_zabbix_parts(report, tmp_path):
    """--zabbix N: each register in its part, with the report's figures; the fleet's
    totals in every part (an empty one too); a fleet that cannot be read or a wrong part,
    an error the template shows. Only the parts that matter run (each run of the i686
    program under emulation costs seconds)."""
    expected = make_fleet(tmp_path / "fleet")
    parts = sorted({zabbix_part(serial) for serial in expected})
    empty = next(n for n in range(1, 9) if n not in parts)
    registers, fleets = {}, []
    for part in [*parts, empty]:
        r = report.run(["--zabbix", str(part), "--today", TODAY, "fleet"], cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        assert r.stdout.endswith(b"}\n") and r.stdout.count(b"\n") == 1 and b"\r" not in r.stdout
        data = json.loads(text(r.stdout))
        fleets.append(data["fleet"])
        keys = [reg["s"] for reg in data["registers"]]
        assert keys == sorted(keys)
        assert [zabbix_part(k) for k in keys] == [part] * len(keys)
        for reg in data["registers"]:
            registers[reg["s"]] = reg
    assert fleets == [{"registers": 4, "critical": 1, "warning": 2, "ok": 1, "problems": 1}] * (len(parts) + 1)
    assert {s: ["ok", "warning", "critical"][reg["st"]] for s, reg in registers.items()} == expected
    critical = registers["0055500555"]
    assert (critical["w"], critical["m"], critical["o"]) == ("Касса-3", "ШТРИХ-М-01Ф", 'ООО "Ёлка" & сыновья')
    assert (critical["fn"], critical["sub"], critical["age"], critical["ws"], critical["unk"]) == (-3, 934, 0, 1, 0)
    assert registers["0000777777"]["ws"] == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fleet"]  # no files without --out

    r = report.run(["--zabbix", "1", "--today", TODAY, "missing"], cwd=tmp_path)
    assert r.returncode == 1
    assert json.loads(text(r.stdout))["error"].startswith("не удалось прочитать каталог: open missing: ")
    r = report.run(["--zabbix", "9", "fleet"], cwd=tmp_path)
    assert r.returncode == 2
    assert json.loads(text(r.stdout)) == {
        "error": "ошибка в параметрах: неверное значение параметра --zabbix: «9» (нужен номер части от 1 до 8)"}


def test_command_line(report, tmp_path):
    r = report.run(["--help"], cwd=tmp_path)
    assert r.returncode == 0 and "Использование: fiskarium-report [ПАРАМЕТРЫ] КАТАЛОГ..." in text(r.stdout)
    r = report.run(["--version"], cwd=tmp_path)
    assert r.returncode == 0 and re.fullmatch(r"fiskarium-report \S+\n", text(r.stdout))
    for args, message in [(["--warn-days", "много", "fleet"],
                           "неверное значение параметра --warn-days: «много» (нужно целое число дней от 0 до 36500)"),
                          (["--colour", "fleet"], "неизвестный параметр: --colour"),
                          ([], "не указан ни один каталог с записями ККТ")]:
        r = report.run(args, cwd=tmp_path)
        assert r.returncode == 2, args
        assert text(r.stdout) == ""
        assert text(r.stderr).startswith(f"fiskarium-report: {message}\nИспользование: fiskarium-report "), r.stderr
    # with --check a wrong option is the plugin's UNKNOWN
    r = report.run(["--check", "--crit-days"], cwd=tmp_path)
    assert r.returncode == 3
    assert text(r.stdout) == "UNKNOWN - ошибка в параметрах: параметру --crit-days нужно значение\n"
    # files that cannot be written: status 1 and the reason
    (tmp_path / "blocked").write_text("")
    make_fleet(tmp_path / "fleet")
    r = report.run(["--out", report.path("blocked", "report"), "fleet"], cwd=tmp_path)
    assert r.returncode == 1
    assert text(r.stderr).startswith("fiskarium-report: не удалось создать каталог " + report.path("blocked", "report"))
