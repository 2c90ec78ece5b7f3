"""fiskarium-report end to end, in every build: a small generated fleet (a workstation
folder with a Cyrillic name among them) read into its files (the page saying when it was
made, in local time), the check for monitoring systems with each of its four outcomes,
the parts for Zabbix, the command line, what real fleets hold (unknown dates, clocks
ahead or reset, a copied disk image, a record in another encoding, a long name, deep
nesting, a folder that cannot be read, a missing share), and a hostile fleet whose every
output file must stay readable. (The monitoring programs themselves read these outputs
in tests/monitoring, natively.)"""
import csv
import datetime
import io
import json
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import openpyxl
import pytest

from report_fleet import TODAY, make_fleet, put, record, text
from report_hostile import FORMULAS, make_hostile_fleet, problem_kinds

HERE = Path(__file__).resolve().parent
# what a run writes into --out (the history database among them unless it keeps none)
FILES = ["events.csv", "history.sqlite", "index.html", "registers.csv", "registers.json", "registers.prom",
         "registers.xlsx"]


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
    assert sorted(p.name for p in out.iterdir()) == FILES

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
    assert moved["other_paths"] == []
    assert data["problems"] == [{"kind": "not_json", "path": report.path("fleet", "WS-04", "date", "0000000001.json"),
                                 "reason": "не JSON: ошибка синтаксиса JSON в строке 1, столбце 44: "
                                           "неожиданный конец данных"}]

    raw = (out / "registers.csv").read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf")
    assert raw.count(b"\r\n") == 5 and raw.count(b"\n") == 5
    rows = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"), newline=""), delimiter=";"))
    assert rows[0] == ["Статус", "Причины", "Рабочая станция", "Модель", "Заводской номер", "РНМ", "ИНН",
                       "Организация", "Адрес", "ОФД", "Номер ФН", "Срок ФН", "Дней до конца ФН", "Подписка",
                       "Дней до конца подписки", "Версия ФФД", "Дата прошивки", "Версия драйвера", "Последние данные",
                       "Возраст данных, дн.", "Файл записи", "Записи в других папках"]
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
    assert "Для Excel и LibreOffice откройте файл <b>registers.xlsx</b> из той же папки." in page

    # the spreadsheet file as a spreadsheet program reads it: the CSV's rows, identifiers
    # and texts as text cells, dates as dates, days as numbers, a frozen header row with
    # a filter, the status coloured
    book = openpyxl.load_workbook(out / "registers.xlsx")
    assert book.sheetnames == ["ККТ", "Изменения"]
    # the history's first run: every register is new, on the run's day
    changes = [[c.value for c in row] for row in book["Изменения"].iter_rows()]
    assert [row[1] for row in changes[1:]] == ["новая ККТ"] * 4, changes
    assert {row[2] for row in changes[1:]} == set(expected)
    sheet = book["ККТ"]
    assert (sheet.freeze_panes, sheet.auto_filter.ref) == ("A2", "A1:V5")
    cells = [list(row) for row in sheet.iter_rows()]
    assert [c.value for c in cells[0]] == rows[0]
    for row, csv_row in zip(cells[1:], rows[1:]):
        for c, title, shown in zip(row, rows[0], csv_row):
            if title in ("Срок ФН", "Дата прошивки", "Последние данные") and shown:
                assert c.data_type == "d" and c.is_date, (title, c.value)
                assert c.value.isoformat(sep=" ").startswith(shown), (title, c.value, shown)
            elif title in ("Дней до конца ФН", "Дней до конца подписки", "Возраст данных, дн.") and shown:
                assert (c.data_type, c.value) == ("n", int(shown)), (title, c.value)
            elif shown:
                assert (c.data_type, c.value) == ("s", shown), (title, c.value, shown)
            else:
                assert c.value is None, (title, c.value)
    critical = cells[1]
    assert [c.value for c in critical[:5]] == ["критично", "ФН истёк 3 дн. назад", "Касса-3", "ШТРИХ-М-01Ф",
                                               "0055500555"]
    assert (critical[5].value, critical[6].value, critical[10].value) == ("0000000001012345", "7700000000",
                                                                         "9999078955500555")
    assert critical[7].value == 'ООО "Ёлка" & сыновья'
    assert critical[11].value == datetime.datetime(2025, 6, 7) and critical[11].number_format == "yyyy-mm-dd"
    assert critical[18].value == datetime.datetime(2025, 6, 10, 8, 0, 0)
    assert {row[0].value: row[0].fill.fgColor.rgb for row in cells[1:]} == {
        "критично": "FFF4C7C3", "внимание": "FFFFEB9C", "в норме": "FFC6EFCE"}


def perf(registers=0, critical=0, warning=0, fn_expired=0, stale=0, fn_end_unknown=0, time_unknown=0,
         time_in_future=0, licences_unrecognised=0, several_hosts=0, same_time_copies=0, problems=0, vanished=0):
    """The check's performance data."""
    return (f" | registers={registers};;;0 critical={critical};;0;0 warning={warning};0;;0 "
            f"fn_expired={fn_expired};;0;0 stale={stale};0;;0 fn_end_unknown={fn_end_unknown};0;;0 "
            f"time_unknown={time_unknown};0;;0 time_in_future={time_in_future};0;;0 "
            f"licences_unrecognised={licences_unrecognised};;;0 several_hosts={several_hosts};0;;0 "
            f"same_time_copies={same_time_copies};0;;0 problems={problems};0;;0 vanished={vanished};;;0\n")


@pytest.mark.parametrize("case", ["ok", "warning", "critical", "unknown-empty", "unknown-missing"])
def test_check_for_monitoring_systems(report, tmp_path, case):
    fleet = tmp_path / "fleet"
    fleet.mkdir()
    if case in ("ok", "warning", "critical", "unknown-missing"):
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
    want = {
        "ok": (0, "OK - ККТ: 1, все в норме" + perf(1)),
        "warning": (1, "WARNING - ККТ: 2, внимание: 1 — 0087654321 (WS-02): нет свежих данных 12 дн."
                    + perf(2, warning=1, stale=1)),
        "critical": (2, "CRITICAL - ККТ: 2, критично: 1 — 0055500555 (Касса-3): подписка истекла 71 дн. назад"
                     + perf(2, critical=1)),
        "unknown-empty": (3, "UNKNOWN - не найдено ни одной записи ККТ — ККТ: 0" + perf()),
    }
    if case == "unknown-missing":
        assert r.returncode == 3, line
        assert line.startswith("UNKNOWN - каталог для отчёта не найден: open missing: "), line
        assert line.endswith(" — ККТ: 1, проблем с файлами: 1" + perf(1, problems=1)), line
    else:
        assert (r.returncode, line) == want[case]
    # the check writes files only when --out is given
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fleet"]


def test_check_writes_the_files_with_out(report, tmp_path):
    make_fleet(tmp_path / "fleet")
    r = report.run(["--check", "--out", "report", "--today", TODAY, "fleet"], cwd=tmp_path)
    assert r.returncode == 2, r.stdout
    assert text(r.stdout).startswith("CRITICAL - ККТ: 4, критично: 1, внимание: 2, проблем с файлами: 1 — ")
    assert sorted(p.name for p in (tmp_path / "report").iterdir()) == FILES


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
    assert json.loads(text(r.stdout))["error"].startswith("каталог для отчёта не найден: open missing: ")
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


def test_nothing_to_report_replaces_no_report(report, tmp_path):
    """A share that is not mounted, a mistyped path, a file in place of the directory, or
    a tree without a single record: nothing is written, the last good report stays, the
    reason is said in Russian and the exit status is 1. --check says UNKNOWN."""
    make_fleet(tmp_path / "fleet")
    assert report.run(["--today", TODAY, "--out", "report", "fleet"], cwd=tmp_path).returncode == 0
    before = {p.name: p.read_bytes() for p in (tmp_path / "report").iterdir()}
    (tmp_path / "a-file").write_text("")
    (tmp_path / "empty" / "WS-01" / "date").mkdir(parents=True)
    put(tmp_path / "empty" / "WS-01" / "date" / "workstation.json", json.dumps({"hostname": "WS-01"}))
    put(tmp_path / "broken" / "WS-01" / "date" / "1.json", "")
    cases = [
        (["missing"], "каталог для отчёта не найден: open missing: "),
        (["fleet", "missing"], "каталог для отчёта не найден: open missing: "),
        (["a-file"], "не удалось прочитать каталог для отчёта: open a-file: "),
        (["empty"], "не найдено ни одной записи ККТ в empty; "),
        (["broken"], "не найдено ни одной записи ККТ в broken (файлов, которые не удалось использовать: 1); "),
    ]
    for dirs, message in cases:
        r = report.run(["--today", TODAY, "--out", "report", *dirs], cwd=tmp_path)
        assert r.returncode == 1, dirs
        assert text(r.stdout) == "", dirs
        err = text(r.stderr)
        assert err.startswith("fiskarium-report: " + message), err
        assert err.endswith("; отчёт не записан, прежний отчёт в report оставлен как был\n"), err
        assert {p.name: p.read_bytes() for p in (tmp_path / "report").iterdir()} == before, dirs
    # the check: UNKNOWN, unless a register found is critical (the fleet has one); no
    # file written either way
    for dirs, status, start in [(["empty"], 3, "UNKNOWN - не найдено ни одной записи ККТ — ККТ: 0"),
                                (["fleet", "missing"], 2, "CRITICAL - ККТ: 4, критично: 1, внимание: 2, проблем с "
                                                          "файлами: 2 — каталог для отчёта не найден: open missing: ")]:
        r = report.run(["--check", "--today", TODAY, "--out", "report", *dirs], cwd=tmp_path)
        assert r.returncode == status and text(r.stdout).startswith(start), (dirs, r.stdout)
        assert {p.name: p.read_bytes() for p in (tmp_path / "report").iterdir()} == before, dirs


def run_json(report, tmp_path, dirs=("fleet",)):
    """Runs the report over `dirs`; returns (registers.json as data, its registers by
    serial number)."""
    r = report.run(["--today", TODAY, "--out", "report", *dirs], cwd=tmp_path)
    assert r.returncode == 0, text(r.stderr)
    data = json.loads((tmp_path / "report" / "registers.json").read_text(encoding="utf-8"))
    return data, {reg["serialNumber"]: reg for reg in data["registers"]}


def check(report, tmp_path, dirs=("fleet",)):
    r = report.run(["--check", "--today", TODAY, *dirs], cwd=tmp_path)
    return r.returncode, text(r.stdout)


def test_what_is_unknown_is_not_fine(report, tmp_path):
    """A fleet made only of registers whose FN end date or time of data is missing or in
    another form is no fleet "all fine"; blanks around a date lose nothing; a missing
    subscription is normal, an unknown subscription text is counted without a warning."""
    fleet = tmp_path / "fleet"
    no_fn_end = json.loads(record("0000000001", "WS-01"))
    del no_fn_end["dateTime_end"]
    put(fleet / "WS-01" / "date" / "0000000001.json", json.dumps(no_fn_end, ensure_ascii=False, indent=4))
    put(fleet / "WS-02" / "date" / "0000000002.json", record("0000000002", "WS-02", fn_end=" 2026-12-20 10:00:00"))
    no_time = json.loads(record("0000000003", "WS-03"))
    del no_time["current_time"]
    put(fleet / "WS-03" / "date" / "0000000003.json", json.dumps(no_time, ensure_ascii=False, indent=4))
    put(fleet / "WS-04" / "date" / "0000000004.json",
        record("0000000004", "WS-04", current_time="17.12.2026 10:00:00"))
    no_licence = json.loads(record("0000000005", "WS-05"))
    del no_licence["licenses"]
    put(fleet / "WS-05" / "date" / "0000000005.json", json.dumps(no_licence, ensure_ascii=False, indent=4))
    put(fleet / "WS-06" / "date" / "0000000006.json", record("0000000006", "WS-06", licenses="Лицензия бессрочная"))

    data, regs = run_json(report, tmp_path)
    got = {s: (r["status"], r["reasons"], r["fn_end_unknown"], r["time_unknown"], r["licences_unrecognised"])
           for s, r in regs.items()}
    assert got == {
        "0000000001": ("warning", ["срок ФН неизвестен"], True, False, False),
        "0000000002": ("ok", [], False, False, False),
        "0000000003": ("warning", ["время данных неизвестно"], False, True, False),
        "0000000004": ("warning", ["время данных неизвестно: «17.12.2026 10:00:00»"], False, True, False),
        "0000000005": ("ok", [], False, False, False),
        "0000000006": ("ok", [], False, False, True),
    }
    assert regs["0000000002"]["fn_end"] == "2026-12-20"
    assert regs["0000000003"]["data_age_days"] is None
    page = (tmp_path / "report" / "index.html").read_text(encoding="utf-8")
    assert "Лицензия бессрочная" in page and "срок ФН неизвестен" in page

    # only unknown registers: never OK
    for name in ("WS-02", "WS-05", "WS-06"):
        for p in (fleet / name / "date").iterdir():
            p.unlink()
    status, line = check(report, tmp_path)
    assert (status, line) == (1, "WARNING - ККТ: 3, внимание: 3 — 0000000003 (WS-03): время данных неизвестно — "
                                 "0000000004 (WS-04): время данных неизвестно: «17.12.2026 10:00:00» — "
                                 "0000000001 (WS-01): срок ФН неизвестен"
                              + perf(3, warning=3, fn_end_unknown=1, time_unknown=2))


def test_clocks_ahead_or_reset(report, tmp_path):
    """A workstation whose clock runs ahead never wins over today's record on another; a
    register seen only in the future or before 2017 gets a warning, never a negative or a
    huge data age."""
    fleet = tmp_path / "fleet"
    # moved from OLD (clock in 2027, expired FN) to NEW (today)
    put(fleet / "OLD" / "date" / "0000000001.json",
        record("0000000001", "OLD", current_time="2027-01-05 10:00:00", fn_end="2025-01-01 00:00:00"))
    put(fleet / "NEW" / "date" / "0000000001.json", record("0000000001", "NEW"))
    put(fleet / "AHEAD" / "date" / "0000000002.json",
        record("0000000002", "AHEAD", current_time="2030-01-01 10:00:00"))
    put(fleet / "TOMORROW" / "date" / "0000000003.json",
        record("0000000003", "TOMORROW", current_time="2025-06-11 09:00:00"))
    put(fleet / "RESET" / "date" / "0000000004.json",
        record("0000000004", "RESET", current_time="2000-01-01 00:05:00"))
    data, regs = run_json(report, tmp_path)
    got = {s: (r["hostname"], r["status"], r["data_age_days"], r["reasons"]) for s, r in regs.items()}
    assert got == {
        "0000000001": ("NEW", "warning", 0, ["на нескольких рабочих станциях: NEW, OLD"]),
        "0000000002": ("AHEAD", "warning", None, ["время данных в будущем: «2030-01-01 10:00:00»"]),
        "0000000003": ("TOMORROW", "ok", 0, []),
        "0000000004": ("RESET", "warning", None, ["время данных раньше 2017 года: «2000-01-01 00:05:00»"]),
    }
    assert regs["0000000002"]["time_in_future"] is True
    assert regs["0000000004"]["time_unknown"] is True
    rows = list(csv.reader(io.StringIO((tmp_path / "report" / "registers.csv").read_text(encoding="utf-8-sig"),
                                       newline=""), delimiter=";"))
    age = rows[0].index("Возраст данных, дн.")
    assert sorted(row[age] for row in rows[1:]) == ["", "", "0", "0"]
    status, line = check(report, tmp_path)
    assert status == 1, line
    assert line.endswith(perf(4, warning=3, time_unknown=1, time_in_future=1, several_hosts=1)), line


def test_one_computer_and_copied_folders(report, tmp_path):
    """Workstation names compared as Windows does (r and R are one computer, КАССА and
    касса too); one register in two folders of one workstation: the latest is current and
    the others listed; two equally recent (a copied disk image) need attention, naming
    both folders, whatever order the folders are listed in."""
    fleet = tmp_path / "fleet"
    put(fleet / "r" / "date" / "0000000001.json", record("0000000001", "r", current_time="2025-06-09 10:00:00"))
    put(fleet / "R2" / "date" / "0000000001.json", record("0000000001", "R"))
    put(fleet / "Касса" / "date" / "0000000002.json", record("0000000002", "касса-ё"))
    put(fleet / "КАССА-2" / "date" / "0000000002.json",
        record("0000000002", "КАССА-Ё", current_time="2025-06-01 10:00:00"))
    put(fleet / "MAG150" / "date" / "0000000003.json", record("0000000003", "MAG"))
    put(fleet / "MAG001" / "date" / "0000000003.json", record("0000000003", "MAG"))
    put(fleet / "MAG002" / "date" / "0000000003.json",
        record("0000000003", "mag", current_time="2025-05-01 10:00:00"))
    data, regs = run_json(report, tmp_path)
    p = report.path
    assert regs["0000000001"]["hostname"] == "R"
    assert regs["0000000001"]["path"] == p("fleet", "R2", "date", "0000000001.json")
    assert regs["0000000001"]["other_paths"] == [p("fleet", "r", "date", "0000000001.json")]
    assert regs["0000000001"]["status"] == "ok" and len(regs["0000000001"]["hosts"]) == 1
    assert regs["0000000002"]["hostname"] == "касса-ё" and regs["0000000002"]["status"] == "ok"
    copied = regs["0000000003"]
    assert copied["path"] == p("fleet", "MAG001", "date", "0000000003.json")
    assert copied["other_paths"] == [p("fleet", "MAG002", "date", "0000000003.json"),
                                     p("fleet", "MAG150", "date", "0000000003.json")]
    assert copied["same_time_copies"] is True
    assert (copied["status"], copied["reasons"]) == (
        "warning", [f"одна ККТ в разных папках: {p('fleet', 'MAG001', 'date')}, {p('fleet', 'MAG150', 'date')}"])
    assert data["problems"] == []
    page = (tmp_path / "report" / "index.html").read_text(encoding="utf-8")
    assert "<li><span><b>3</b>рабочих станций</span></li>" in page
    # the folders given in the other order: the same report
    r = report.run(["--today", TODAY, "--out", "again", p("fleet", "MAG150"), p("fleet", "MAG001"),
                    p("fleet", "MAG002")], cwd=tmp_path)
    assert r.returncode == 0
    again = json.loads((tmp_path / "again" / "registers.json").read_text(encoding="utf-8"))["registers"]
    assert again[0]["path"] == copied["path"] and again[0]["other_paths"] == copied["other_paths"]


def test_a_record_in_another_encoding_counts_and_is_listed(report, tmp_path):
    fleet = tmp_path / "fleet"
    raw = record("0000000001", "Касса-1", organizationName="ООО Ёлка").encode("cp1251")
    (fleet / "WS-01" / "date").mkdir(parents=True)
    (fleet / "WS-01" / "date" / "0000000001.json").write_bytes(raw)
    data, regs = run_json(report, tmp_path)
    assert regs["0000000001"]["hostname"] == "\ufffd\ufffd\ufffd\ufffd\ufffd-1"
    assert regs["0000000001"]["record"]["organizationName"] == "\ufffd\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd"
    [problem] = data["problems"]
    assert problem["kind"] == "not_utf8" and problem["path"] == report.path("fleet", "WS-01", "date", "0000000001.json")
    assert problem["reason"].startswith("текст не в UTF-8: байт 0xE3 (смещение 74) "), problem
    assert check(report, tmp_path)[1].startswith("WARNING - ККТ: 1, проблем с файлами: 1 | ")


def test_the_check_line_stays_short(report, tmp_path):
    """A long hostname (and ';' in it) cannot make the check line too long for Nagios
    (8,192 bytes) or cut off its performance data."""
    fleet = tmp_path / "fleet"
    host = "Касса;|" + "Ж" * 5000
    for i in range(8):
        put(fleet / f"WS-{i}" / "date" / f"000000000{i}.json",
            record(f"000000000{i}", host + str(i), fn_end="2025-06-01 00:00:00"))
    status, line = check(report, tmp_path)
    assert status == 2
    head, tail = line.split(" | ")
    assert len(head.encode()) <= 1000 and ";" not in head and "|" not in head, len(head.encode())
    assert head.startswith("CRITICAL - ККТ: 8, критично: 8 — 0000000000 (Касса,/ЖЖЖ")
    assert head.endswith(" — и ещё 3") or re.search(r" — и ещё [3-8]$", head), head
    assert " | " + tail == perf(8, critical=8, fn_expired=8)


@pytest.mark.parametrize("depth", [300, 9990])
def test_deep_nesting_keeps_registers_json_readable(report, tmp_path, depth):
    fleet = tmp_path / "fleet"
    put(fleet / "WS-01" / "date" / "0000000001.json",
        '{"serialNumber": "0000000001", "hostname": "WS-01", "current_time": "2025-06-10 08:00:00", '
        '"dateTime_end": "2026-01-01 00:00:00", "x": ' + "[" * (depth - 1) + "]" * (depth - 1) + "}")
    data, regs = run_json(report, tmp_path)
    assert regs["0000000001"]["record"] is None and regs["0000000001"]["status"] == "ok"
    assert [p["kind"] for p in data["problems"]] == ["too_deep"]
    assert_readable(tmp_path / "report")


def assert_readable(out):
    """Every file the report wrote reads in the programs people use: registers.json in
    jq and Python's json module, registers.csv and events.csv in Python's csv module,
    registers.xlsx in openpyxl with the same rows, every record text a text cell; no
    temporary file left (the history database there unless the runs kept none)."""
    names = sorted(p.name for p in out.iterdir())
    assert sorted(set(names) | {"history.sqlite"}) == FILES, names
    jq = subprocess.run(["jq", "-e", ".registers | length", str(out / "registers.json")], capture_output=True)
    assert jq.returncode == 0, jq.stderr.decode(errors="replace")
    data = json.loads((out / "registers.json").read_bytes().decode("utf-8"))
    rows = list(csv.reader(io.StringIO((out / "registers.csv").read_bytes().decode("utf-8-sig"), newline=""),
                           delimiter=";"))
    assert len(rows) == len(data["registers"]) + 1
    assert all(len(row) == len(rows[0]) for row in rows)
    events = list(csv.reader(io.StringIO((out / "events.csv").read_bytes().decode("utf-8-sig"), newline=""),
                             delimiter=";"))
    assert all(len(row) == 7 for row in events), events
    (out / "index.html").read_bytes().decode("utf-8")
    (out / "registers.prom").read_bytes().decode("utf-8")
    sheet = openpyxl.load_workbook(out / "registers.xlsx", read_only=True)["ККТ"]
    cells = list(sheet.iter_rows())
    assert len(cells) == len(data["registers"]) + 1
    serial = rows[0].index("Заводской номер")
    assert [row[serial].value for row in cells[1:]] == [reg["serialNumber"] for reg in data["registers"]]
    for row in cells:
        for c in row:
            if isinstance(c.value, str):
                assert c.data_type == "s", c.value
                assert len(c.value.encode("utf-16-le")) // 2 <= 32767
    return data

def closed_folder_wrapper(report):
    """The command that starts a run for which a folder closed with chmod 000 cannot be
    read (root passes over permissions, and the suite runs as root): natively as another
    user (setpriv to nobody); under Wine as root without the two capabilities that pass
    over permissions (Wine refuses a prefix that another user owns), so that Wine's own
    listing of the folder fails. Such runs keep no history (--no-history): SQLite opens its
    file by the absolute path, through pytest's folders that only root may pass."""
    if report.flavour == "native":
        return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    caps = "-dac_override,-dac_read_search"
    return ["setpriv", f"--inh-caps={caps}", f"--bounding-set={caps}", "--"]


def test_a_folder_that_cannot_be_read_hides_no_critical_register(report, tmp_path):
    """One workstation folder closed on the share: the check still says CRITICAL for the
    critical registers elsewhere and names the folder; without critical ones it is a
    WARNING. The report is written, the folder listed under problems."""
    fleet = tmp_path / "fleet"
    for i in range(3):
        put(fleet / f"WS-{i}" / "date" / f"000000000{i}.json",
            record(f"000000000{i}", f"WS-{i}", fn_end="2025-06-01 00:00:00" if i == 1 else "2026-06-01 00:00:00"))
    put(fleet / "CLOSED" / "date" / "0000000009.json", record("0000000009", "CLOSED"))
    os.chmod(tmp_path, 0o777)
    os.chmod(fleet / "CLOSED", 0o000)
    wrapper = closed_folder_wrapper(report)
    try:
        r = report.run(["--check", "--today", TODAY, "fleet"], cwd=tmp_path, wrapper=wrapper)
        line = text(r.stdout)
        assert r.returncode == 2, line
        assert line.startswith("CRITICAL - ККТ: 3, критично: 1, проблем с файлами: 1 — не удалось прочитать каталог: "
                               ), line
        assert report.path("fleet", "CLOSED") in line.split(" — ")[1], line
        assert line.endswith("0000000001 (WS-1): ФН истёк 9 дн. назад" + perf(3, critical=1, fn_expired=1, problems=1))

        r = report.run(["--today", TODAY, "--out", "report", "--no-history", "fleet"], cwd=tmp_path, wrapper=wrapper)
        assert r.returncode == 0, text(r.stderr)
        data = json.loads((tmp_path / "report" / "registers.json").read_text(encoding="utf-8"))
        assert [(p["kind"], p["path"]) for p in data["problems"]] == [
            ("directory_unreadable", report.path("fleet", "CLOSED"))]

        (fleet / "WS-1" / "date" / "0000000001.json").unlink()
        r = report.run(["--check", "--today", TODAY, "fleet"], cwd=tmp_path, wrapper=wrapper)
        assert r.returncode == 1, text(r.stdout)
        assert text(r.stdout).startswith("WARNING - ККТ: 2, проблем с файлами: 1 — не удалось прочитать каталог: ")
    finally:
        os.chmod(fleet / "CLOSED", 0o755)


def test_the_hostile_fleet(report, tmp_path):
    """Markup and script in every text, formula starters, huge numbers, wrong types, deep
    nesting, a 2 MB file, bytes that are not UTF-8, links and loops (Linux side), a folder
    that cannot be read and a missing directory: no crash, every register and problem
    where it belongs, and every file readable."""
    expected = make_hostile_fleet(tmp_path / "fleet", links=report.flavour == "native")
    put(tmp_path / "fleet" / "WS-CLOSED" / "date" / "0078000001.json", record("0078000001", "WS-CLOSED"))
    os.chmod(tmp_path, 0o777)
    os.chmod(tmp_path / "fleet" / "WS-CLOSED", 0o000)
    wrapper = closed_folder_wrapper(report)
    try:
        # with a directory that is missing: the check, and no file written
        r = report.run(["--check", "--today", TODAY, "--out", "report", "fleet", "missing"], cwd=tmp_path,
                       wrapper=wrapper)
        line = text(r.stdout)
        assert r.returncode == 2, line
        head = line.split(" | ")[0]
        assert len(head.encode()) <= 1000 and ";" not in head and "\n" not in head, head
        assert "каталог для отчёта не найден: open missing: " in head, head
        assert not (tmp_path / "report").exists()

        r = report.run(["--today", TODAY, "--out", "report", "--no-history", "fleet"], cwd=tmp_path, wrapper=wrapper)
        assert r.returncode == 0, text(r.stderr)
    finally:
        os.chmod(tmp_path / "fleet" / "WS-CLOSED", 0o755)
    # once more as root (every folder read) with history: the hostile texts through it too
    r = report.run(["--today", TODAY, "--out", "with-history", "fleet"], cwd=tmp_path)
    assert r.returncode == 0, text(r.stderr)
    assert_readable(tmp_path / "with-history")
    events = (tmp_path / "with-history" / "events.csv").read_text(encoding="utf-8-sig").splitlines()
    assert len(events) > len(expected.registers), events
    data = assert_readable(tmp_path / "report")
    assert {reg["serialNumber"] for reg in data["registers"]} == expected.registers
    want = dict(expected.problems, **{"WS-CLOSED": "directory_unreadable"})
    assert problem_kinds(data, "fleet") == want
    page = (tmp_path / "report" / "index.html").read_text(encoding="utf-8")
    for payload in ("<script>window.pwned", "<img src=x", "<svg onload", "<iframe", "<link rel", "<base href"):
        assert payload not in page, payload
    rows = list(csv.reader(io.StringIO((tmp_path / "report" / "registers.csv").read_text(encoding="utf-8-sig"),
                                       newline=""), delimiter=";"))
    for row in rows[1:]:
        for cell in row:
            assert not cell or cell[0] not in "=+-@\t\r" or re.fullmatch(r"-?\d+", cell), cell
    # the spreadsheet file: each formula starter as the very text, in a text cell
    book = openpyxl.load_workbook(tmp_path / "report" / "registers.xlsx")
    texts = {c.value for row in book["ККТ"].iter_rows() for c in row if c.data_type == "s"}
    assert not [c.coordinate for row in book["ККТ"].iter_rows() for c in row if c.data_type == "f"]
    for formula in FORMULAS:
        assert formula.replace("\r", "_x000D_") in texts, formula
    assert "WS-\ufffd\ufffd\ufffd\ufffd" in texts


def test_a_full_disk_replaces_no_file(report, tmp_path):
    """The disk fills up while the files are written: none of the old files is replaced
    (not even those whose new text fitted), no temporary file is left, exit status 1.
    Natively: the working directory is a small tmpfs in a mount namespace of the run's own
    (mountns.py)."""
    if report.flavour != "native":
        pytest.skip("natively only: the Windows program's writes go through the session's wine server, outside "
                    "the run's mount namespace")
    stage = tmp_path / "stage"
    for i in range(60):
        put(stage / "fleet" / f"WS-{i:02}" / "date" / f"00000000{i:02}.json",
            record(f"00000000{i:02}", f"WS-{i:02}", organizationName="ООО Ромашка " * 20))
    old = {"index.html": b"old page", "registers.csv": b"old csv", "registers.json": b"{}"}
    (stage / "report").mkdir()
    for name, data in old.items():
        (stage / "report" / name).write_bytes(data)
    out = tmp_path / "out"
    (tmp_path / "work").mkdir()
    wrapper = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, str(HERE / "mountns.py"),
               "--work", str(tmp_path / "work"), "--tmpfs", "4M:10000", "--stage", str(stage), "--out", str(out),
               "--leave-bytes", "65536", "--"]
    # the report's files alone: a history that cannot be written stops the run before them
    r = report.run(["--today", TODAY, "--out", "report", "--no-history", "fleet"], cwd=tmp_path, wrapper=wrapper)
    assert r.returncode == 1, text(r.stdout)
    # the last line is the report's; libxlsxwriter writes lines of its own before it
    assert text(r.stderr).splitlines()[-1].startswith("fiskarium-report: не удалось записать файл "), text(r.stderr)
    assert {p.name: p.read_bytes() for p in (out / "report").iterdir()} == old


def test_two_runs_at_once_with_the_same_out(report, tmp_path):
    """Two scheduled runs that overlap write through temporary files of their own: both
    end well and leave whole files."""
    make_fleet(tmp_path / "fleet")
    results = []

    def run():
        results.append(report.run(["--today", TODAY, "--out", "report", "fleet"], cwd=tmp_path))

    rounds = 3 if report.flavour == "native" else 1
    for _ in range(rounds):
        threads = [threading.Thread(target=run) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert [r.returncode for r in results] == [0] * (2 * rounds), [text(r.stderr) for r in results]
    assert_readable(tmp_path / "report")
