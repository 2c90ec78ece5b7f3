"""The fleet history of fiskarium-report end to end: a sequence of fleets over advancing
days gives exactly the expected events (read with Debian's sqlite3 and from events.csv);
the README's ready queries run as written there; a database locked by another process,
a foreign file, one of a newer schema and a run dated before the last one; runs killed
at random moments leave a sound database; a database written by the Windows program is
read by the Linux one and back."""
import csv
import datetime
import json
import random
import re
import signal
import sqlite3
import subprocess
import time
from pathlib import Path

import pytest

from conftest import missing
from history_fleets import A_NEW_FN, A_OLD_FN, EXPECTED_EVENTS, FLEETS, day, lay_out
from report_fleet import ReportProgram, put, record, text

HERE = Path(__file__).resolve().parent
README = HERE.parent.parent / "README.md"


def sql(db, query, readonly=True):
    """The rows of a query by Debian's sqlite3, each a tuple of texts; read only unless told.
    A run killed in the middle of its transaction leaves a hot journal that only a client
    allowed to write can roll back (as the next run of the report does): a read-only client
    refuses such a file with "attempt to write a readonly database"."""
    options = ["-readonly"] if readonly else []
    p = subprocess.run(["sqlite3", *options, "-batch", "-separator", "\t", str(db)], input=query.encode(),
                       capture_output=True, timeout=60)
    assert p.returncode == 0, text(p.stderr)
    return [tuple(line.split("\t")) for line in text(p.stdout).splitlines()]


def test_a_sequence_of_fleets_gives_exactly_its_events(report, tmp_path):
    for n in range(len(FLEETS)):
        lay_out(tmp_path / "fleet", n)
        args = ["--today", day(n), "--out", "report", "fleet"]
        if n == 2:  # the check with --out is a run like the others: it names the register gone
            r = report.run(["--check", *args], cwd=tmp_path)
            assert r.returncode == 1, text(r.stdout)
            assert "пропали с прошлого запуска: 1 (0000000004 (WS-04))" in text(r.stdout)
            assert " vanished=1;;;0" in text(r.stdout)
        else:
            r = report.run(args, cwd=tmp_path)
            assert r.returncode == 0, text(r.stderr)
    db = tmp_path / "report" / "history.sqlite"
    got = sql(db, "SELECT day, serial, hostname, kind, old_value, new_value FROM events ORDER BY id;")
    assert got == EXPECTED_EVENTS
    assert sql(db, "SELECT day, registers FROM runs ORDER BY id;") == [(day(0), "5"), (day(1), "5"), (day(2), "4"),
                                                                       (day(3), "5")]
    assert sql(db, "PRAGMA user_version; PRAGMA journal_mode;") == [("1",), ("delete",)]

    with open(tmp_path / "report" / "events.csv", encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    assert rows[0] == ["Дата", "Заводской номер", "Рабочая станция", "Событие", "Код события", "Было", "Стало"]
    newest_first = sorted(EXPECTED_EVENTS, key=lambda e: (-int(e[0].replace("-", "")), e[1]))
    assert [(r[0], r[1], r[2], r[4], r[5], r[6]) for r in rows[1:]] == newest_first
    assert rows[1][3] == "снова в записях"

    registers = {r["serialNumber"]: r for r in json.loads((tmp_path / "report" / "registers.json").read_text())["registers"]}
    assert (registers["0000000001"]["first_seen"], registers["0000000001"]["last_change"]) == (day(0), day(1))
    assert (registers["0000000004"]["first_seen"], registers["0000000004"]["last_change"]) == (day(0), day(3))
    assert registers["0000000005"]["last_change"] is None


def readme_queries():
    """The ```sql blocks of the README's history section, in order."""
    readme = README.read_text(encoding="utf-8")
    section = readme[readme.index("\n### Ready queries"):]
    section = section[:section.index("\n## ", 1)] if "\n## " in section[1:] else section
    return re.findall(r"```sql\n(.*?)```", section, re.S)


def test_the_readme_queries(report, tmp_path):
    for n in range(len(FLEETS)):
        lay_out(tmp_path / "fleet", n)
        assert report.run(["--today", day(n), "--out", "report", "fleet"], cwd=tmp_path).returncode == 0
    db = tmp_path / "report" / "history.sqlite"
    queries = readme_queries()
    expected = [
        # every FN replaced this year, with the days the old FN had left
        [(day(1), "0000000001", "WS-01", A_OLD_FN, A_NEW_FN, "51")],
        # registers that moved
        [(day(1), "0000000002", "WS-02", "WS-06")],
        # registers silent for 30 days or more
        [("0000000005", "WS-05", "2025-05-01 08:00:00", "43")],
        # re-registrations
        [(day(1), "0000000003", "WS-03", "0000000001012345", "0000000002012345")],
    ]
    assert len(queries) == len(expected)
    for query, rows in zip(queries, expected):
        assert sql(db, query) == rows, query


def report_files(out):
    return sorted(p.name for p in out.iterdir()) if out.exists() else []


def test_a_locked_database_makes_the_run_wait_then_give_up(report, tmp_path):
    lay_out(tmp_path / "fleet", 0)
    assert report.run(["--today", day(0), "--history", "h.sqlite", "--out", "first", "fleet"],
                      cwd=tmp_path).returncode == 0
    # read before the lock is taken: closing any other descriptor of the file in this
    # process would drop the holder's POSIX locks
    before = (tmp_path / "h.sqlite").read_bytes()
    holder = sqlite3.connect(tmp_path / "h.sqlite", isolation_level=None)
    try:
        holder.execute("BEGIN EXCLUSIVE")
        started = time.monotonic()
        r = report.run(["--today", day(1), "--history", "h.sqlite", "--out", "second", "fleet"], cwd=tmp_path)
        waited = time.monotonic() - started
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert r.returncode == 1
    err = text(r.stderr)
    assert "база истории h.sqlite занята другим запуском fiskarium-report: ждали 10 с" in err, err
    assert err.rstrip().endswith("отчёт не записан, прежний отчёт в second оставлен как был"), err
    assert waited >= 9, waited  # it did wait for the lock
    assert report_files(tmp_path / "second") == []
    assert (tmp_path / "h.sqlite").read_bytes() == before
    assert sql(tmp_path / "h.sqlite", "SELECT count(*) FROM runs;") == [("1",)]


def newer_database(path):
    db = sqlite3.connect(path)
    db.execute("PRAGMA application_id = 1179863890")  # "FSKR"
    db.execute("CREATE TABLE runs(id INTEGER PRIMARY KEY, day TEXT)")
    db.execute("PRAGMA user_version = 2")
    db.commit()
    db.close()


@pytest.mark.parametrize("case", ["foreign", "newer"])
def test_a_file_it_cannot_use_is_left_alone(report, tmp_path, case):
    lay_out(tmp_path / "fleet", 0)
    history = tmp_path / "h.sqlite"
    if case == "foreign":
        history.write_text("serial;hostname\n0000000001;WS-01\n" * 300)
        message = "файл h.sqlite - не база истории fiskarium-report (это не база SQLite)"
    else:
        newer_database(history)
        message = ("база истории создана более новой версией fiskarium-report (версия схемы 2, эта программа знает "
                   "версии до 1): h.sqlite")
    before = history.read_bytes()
    r = report.run(["--today", day(0), "--history", "h.sqlite", "--out", "out", "fleet"], cwd=tmp_path)
    assert r.returncode == 1
    assert message in text(r.stderr), text(r.stderr)
    assert history.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fleet", "h.sqlite"]


def test_a_run_dated_before_the_last_is_not_recorded(report, tmp_path):
    lay_out(tmp_path / "fleet", 1)
    assert report.run(["--today", day(1), "--out", "out", "fleet"], cwd=tmp_path).returncode == 0
    before = (tmp_path / "out" / "history.sqlite").read_bytes()
    r = report.run(["--today", day(0), "--out", "out", "fleet"], cwd=tmp_path)
    assert r.returncode == 0, text(r.stderr)
    assert text(r.stderr) == (f"fiskarium-report: дата отчёта {day(0)} раньше последнего запуска в истории "
                              f"({day(1)}): этот запуск в историю не записан\n")
    assert json.loads((tmp_path / "out" / "registers.json").read_text())["today"] == day(0)
    assert (tmp_path / "out" / "history.sqlite").read_bytes() == before
    # and without --out, the check and Zabbix's parts record nothing
    for args in (["--check"], ["--zabbix", "1"]):
        r = report.run([*args, "--today", day(2), "fleet"], cwd=tmp_path)
        assert r.returncode in (0, 1), text(r.stdout)
    assert (tmp_path / "out" / "history.sqlite").read_bytes() == before
    assert not (tmp_path / "report").exists()


def kill_fleet(fleet_dir, i, registers=400):
    """Day i of a fleet where every day some FNs are replaced and some workstations are
    missing (back the day after)."""
    for old in fleet_dir.glob("*/date/*.json"):
        old.unlink()
    for idx in range(registers):
        if idx % 11 == i % 11:
            continue
        serial = f"{idx + 1:010d}"
        generation = sum(1 for d in range(i + 1) if idx % 7 == d % 7)
        put(fleet_dir / f"WS-{idx:04d}" / "date" / f"{serial}.json",
            record(serial, f"WS-{idx:04d}", current_time=f"{day(0)} 08:00:00",
                   fn_serial=f"99990789{generation:04d}{idx:04d}"))


def test_runs_killed_at_random_moments_leave_a_sound_history(report, tmp_path):
    if report.flavour != "native":
        pytest.skip("SIGKILL of the program itself: natively (under Wine the signal reaches the loader)")
    rng = random.Random(20251210)
    fleet, db = tmp_path / "fleet", tmp_path / "out" / "history.sqlite"
    kill_fleet(fleet, 0)
    assert report.run(["--today", day(0), "--out", "out", "fleet"], cwd=tmp_path).returncode == 0
    started = time.monotonic()
    kill_fleet(fleet, 1)
    assert report.run(["--today", day(1), "--out", "out", "fleet"], cwd=tmp_path).returncode == 0
    one_run = time.monotonic() - started
    kills = 0
    for i in range(2, 32):
        kill_fleet(fleet, i)
        today = (datetime.date(2025, 6, 12) + datetime.timedelta(days=i - 2)).isoformat()
        p = subprocess.Popen([str(report.exe), "--today", today, "--out", "out", "fleet"], cwd=tmp_path,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, one_run * 1.2))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            kills += 1
        p.wait()
        # as the next opener finds it: an unfinished run rolled back from its journal
        assert sql(db, "PRAGMA integrity_check;", readonly=False) == [("ok",)], i
    assert kills >= 10, kills
    kill_fleet(fleet, 40)
    assert report.run(["--today", "2025-08-01", "--out", "out", "fleet"], cwd=tmp_path).returncode == 0
    assert sql(db, "PRAGMA integrity_check;") == [("ok",)]
    # every run whole: each day once, its events with it; every register's events in a
    # chain that ends in its stored state
    assert sql(db, "SELECT day FROM runs GROUP BY day HAVING count(*) > 1;") == []
    assert sql(db, "SELECT count(*) FROM events WHERE run_id NOT IN (SELECT id FROM runs);") == [("0",)]
    con = sqlite3.connect(db)
    states = {s: (fn, gone) for s, fn, gone in con.execute("SELECT serial, fn_serial, gone FROM registers")}
    assert len(states) == 400
    chains = {}
    for serial, kind, old, new in con.execute("SELECT serial, kind, old_value, new_value FROM events ORDER BY id"):
        chains.setdefault(serial, []).append((kind, old, new))
    con.close()
    for serial, (fn, gone) in states.items():
        chain = chains[serial]
        assert chain[0][0] == "new" and [k for k, _, _ in chain].count("new") == 1, chain
        presence = [k for k, _, _ in chain if k in ("gone", "back")]
        assert all(a != b for a, b in zip(presence, presence[1:])), chain
        assert presence[:1] in ([], ["gone"]), chain
        assert (presence[-1:] == ["gone"]) == bool(gone), chain
        fns = [(old, new) for k, old, new in chain if k == "fn_replaced"]
        assert all(a[1] == b[0] for a, b in zip(fns, fns[1:])), chain
        if fns:
            assert fns[-1][1] == fn, chain


def test_windows_and_linux_share_one_history(report, tmp_path, build_dir):
    if report.flavour == "native":
        pytest.skip("the Windows suite runs it, with the Linux program of the dev build beside it")
    native = ReportProgram("native", build_dir.parent / "dev")
    if not native.exe.exists():
        missing(f"no Linux build at {native.exe}")
    for n, program in enumerate([report, native, report, native]):
        lay_out(tmp_path / "fleet", n)
        r = program.run(["--today", day(n), "--out", "report", "fleet"], cwd=tmp_path)
        assert r.returncode == 0, (program.flavour, text(r.stderr))
    got = sql(tmp_path / "report" / "history.sqlite",
              "SELECT day, serial, hostname, kind, old_value, new_value FROM events ORDER BY id;")
    assert got == EXPECTED_EVENTS
