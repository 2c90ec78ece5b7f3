"""The cost of the report's history: the fleet report with its history against the same
report with --no-history, over a generated fleet, and a simulated year of daily runs.

    history_bench.py --report PATH [--records N] [--folders N] [--runs R]
                     [--year-records N] [--days D] [--dir DIR]

1. N records (default 100,000) in N folders (default 10,000). The first run (every
   register new, a fresh database), a steady run (the next day, 1 % of the registers
   changed: a new FN, another workstation, a new RNM or another OFD; the rest as they
   were) and a daily run (every record's data a day newer too, so that every register's
   state is rewritten), both over the database of the first run, R times each (default 3),
   alternately with and without history; the medians, and the report's peak memory.
2. A year: D daily runs (default 365) over a fleet of --year-records registers (default
   10,000), 1 % changed each day as above; the run times over the year (they should stay
   flat), the database's size per register and per event at the end. Data times stay
   fixed here (with --stale-days 36500), so that only the changes are new each day: the
   daily run above measures the rewrite of every register's state.

Linux only. The figures depend on the disk and on what else runs (load averages shown).
"""
import argparse
import datetime
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

START = datetime.date(2025, 6, 10)
ORGS = ["ООО Ромашка", "ИП Иванов И. И.", "АО Берёзка", "ООО \\\"Ёлка\\\" & Ко"]
OFDS = ["ООО Такском", "АО ПФ СКБ Контур", "ООО Эвотор ОФД"]


def record(serial, host, seen, fn, rnm, ofd):
    return ("{\n"
            f'    "INN": "77{serial % 100000000:08d}",\n'
            f'    "RNM": "{rnm}",\n'
            f'    "address": "г. Москва, ул. Тверская, д. {serial % 200 + 1}",\n'
            '    "bootVersion": "2023-01-10",\n'
            f'    "current_time": "{seen} 10:00:00",\n'
            f'    "dateTime_end": "{START + datetime.timedelta(days=200 + serial % 700)} 00:00:00",\n'
            '    "ffdVersion": "120",\n'
            f'    "fn_serial": "{fn}",\n'
            f'    "hostname": "{host}",\n'
            '    "installed_driver": "5.17.0.1000",\n'
            f'    "licenses": "Подписка до {serial % 4 + 1} квартала {2026 + serial % 3} года",\n'
            '    "modelName": "ШТРИХ-М-01Ф",\n'
            f'    "ofdName": "{ofd}",\n'
            f'    "organizationName": "{ORGS[serial % 4]}",\n'
            f'    "serialNumber": "{serial:010d}"\n'
            "}\n")


class Fleet:
    """Registers spread over folders; each register's record file stays in its folder."""

    def __init__(self, root, records, folders):
        self.root = Path(root)
        self.folders = folders
        self.state = {}
        for s in range(1, records + 1):
            self.state[s] = {"host": f"WS-{s % folders:05d}", "fn": f"99990789{s:08d}", "rnm": f"{s * 7919:016d}",
                             "ofd": OFDS[s % 3]}

    def path(self, s):
        return self.root / f"WS-{s % self.folders:05d}" / "date" / f"{s:010d}.json"

    def write(self, s, seen):
        st = self.state[s]
        p = self.path(s)
        p.write_text(record(s, st["host"], seen, st["fn"], st["rnm"], st["ofd"]), encoding="utf-8")

    def write_all(self, seen):
        for f in range(self.folders):
            (self.root / f"WS-{f:05d}" / "date").mkdir(parents=True, exist_ok=True)
        for s in self.state:
            self.write(s, seen)

    def change(self, rng, share, day_no, seen):
        """Changes `share` of the registers (and rewrites their files); how many."""
        chosen = rng.sample(sorted(self.state), max(1, int(len(self.state) * share)))
        for s in chosen:
            st = self.state[s]
            what = rng.randrange(4)
            if what == 0:
                st["fn"] = f"9999{day_no:04d}{s:08d}"
            elif what == 1:
                st["host"] = f"WS-{rng.randrange(self.folders * 2):05d}"
            elif what == 2:
                st["rnm"] = f"{s * 7919 + day_no:016d}"
            else:
                st["ofd"] = OFDS[(OFDS.index(st["ofd"]) + 1) % 3]
            self.write(s, seen)
        return len(chosen)


def run(report, args, cwd):
    """Seconds and peak memory (MiB) of one run of the report."""
    started = time.monotonic()
    p = subprocess.Popen([report, *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - started
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"the report failed: {err}")
    return seconds, usage.ru_maxrss / 1024


def load():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def compare(report, work, label, prepare, today, runs):
    """The report with and without history, alternately; the medians."""
    with_h, without, mem_with, mem_without = [], [], [], []
    for _ in range(runs):
        prepare()
        s, m = run(report, ["--today", today, "--out", "out", "fleet"], work)
        with_h.append(s)
        mem_with.append(m)
        s, m = run(report, ["--today", today, "--out", "plain", "--no-history", "fleet"], work)
        without.append(s)
        mem_without.append(m)
    a, b = statistics.median(with_h), statistics.median(without)
    print(f"  {label}: {a:.2f} s with history, {b:.2f} s without: {100 * (a - b) / b:+.0f} %"
          f" (peak memory {max(mem_with):.0f} / {max(mem_without):.0f} MiB)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--report", required=True)
    ap.add_argument("--records", type=int, default=100000)
    ap.add_argument("--folders", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--year-records", type=int, default=10000)
    ap.add_argument("--days", type=int, default=365)  # 0: no year
    ap.add_argument("--dir")
    args = ap.parse_args()
    report = str(Path(args.report).resolve())
    base = Path(args.dir) if args.dir else Path(tempfile.mkdtemp(prefix="history-bench-"))
    rng = random.Random(20250610)
    try:
        work = base / "big"
        work.mkdir(parents=True)
        fleet = Fleet(work / "fleet", args.records, args.folders)
        fleet.write_all(START.isoformat())
        print(f"history: {args.records} records in {args.folders} folders (load {load()})")
        db = work / "out" / "history.sqlite"

        def fresh():
            shutil.rmtree(work / "out", ignore_errors=True)

        compare(report, work, "first run (all new)", fresh, START.isoformat(), args.runs)
        first = work / "first.sqlite"
        shutil.copy(db, first)
        day2 = START + datetime.timedelta(days=1)

        def over_first():
            shutil.copy(first, db)

        changed = fleet.change(rng, 0.01, 1, START.isoformat())
        compare(report, work, f"steady run ({changed} changed, the rest as they were)", over_first,
                day2.isoformat(), args.runs)
        fleet.write_all(day2.isoformat())
        changed = fleet.change(rng, 0.01, 2, day2.isoformat())
        compare(report, work, f"daily run (all data a day newer, {changed} more changed)", over_first,
                day2.isoformat(), args.runs)
        con = sqlite3.connect(db)
        events = con.execute("SELECT count(*) FROM events WHERE day = ?", (day2.isoformat(),)).fetchone()[0]
        con.close()
        print(f"  the daily run's events: {events}; load {load()}")
        shutil.rmtree(work)
        if args.days > 0:
            year_of_runs(report, base, args, rng)
    finally:
        if not args.dir:
            shutil.rmtree(base, ignore_errors=True)


def year_of_runs(report, base, args, rng):
    """D daily runs with 1 % changed a day: the run times over the year, the size."""
    year = base / "year"
    year.mkdir()
    fleet = Fleet(year / "fleet", args.year_records, max(1, args.year_records // 10))
    fleet.write_all(START.isoformat())
    times = []
    for d in range(args.days):
        today = START + datetime.timedelta(days=d)
        if d > 0:
            fleet.change(rng, 0.01, d, START.isoformat())
        s, _ = run(report, ["--today", today.isoformat(), "--stale-days", "36500", "--out", "out", "fleet"], year)
        times.append(s)
    db = year / "out" / "history.sqlite"
    con = sqlite3.connect(db)
    registers = con.execute("SELECT count(*) FROM registers").fetchone()[0]
    events = con.execute("SELECT count(*) FROM events").fetchone()[0]
    con.close()
    size = db.stat().st_size
    marks = [(1, 10), (91, 100), (181, 190), (args.days - 9, args.days)]
    spans = ", ".join(f"days {a}-{b}: {statistics.median(times[a - 1:b]):.3f} s"
                      for a, b in marks if b <= len(times) and a >= 1)
    print(f"a year: {args.days} daily runs over {args.year_records} registers, 1 % changed a day "
          f"(load {load()})")
    print(f"  median run time, {spans}")
    print(f"  the database: {size / 2**20:.1f} MiB, {registers} registers, {events} events: "
          f"{size / registers:.0f} bytes per register, {size / max(1, events):.0f} bytes per event "
          f"(all of it divided by each)")


if __name__ == "__main__":
    main()
