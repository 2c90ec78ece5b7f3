"""Figures of a fleet of 10,000 registers in the monitoring paths (scripts/bench runs it,
inside a private network namespace; not a test):

  - the report's registers.prom: its size, the time to write it (the whole report) and
    the time of Debian's `promtool check metrics` over it;
  - the Zabbix path: the size of each part of `fiskarium-report --zabbix N` against the
    agent's 512 KiB for one command, the time of one run; then Debian's Zabbix 6.0
    (PostgreSQL, server, frontend API, agent running the report, as tests/monitoring
    starts them) with the template on one host: the time for the server to process one
    discovery (the eight master values polled at once until every register's items
    exist) and one master value (polled again until every item has its new value).

    monitoring_bench.py --report build/release/fiskarium-report [--registers N] [--cache DIR]
"""
import argparse
import json
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "monitoring"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from bench import in_private_namespace  # noqa: E402
from report_fleet import TODAY, put, record  # noqa: E402
from services import Services, wait_for  # noqa: E402

PARTS = 8
AGENT_LIMIT = 512 * 1024
ORGS = ['ООО "Ромашка"', "ИП Иванов Иван Иванович", 'ОБЩЕСТВО С ОГРАНИЧЕННОЙ ОТВЕТСТВЕННОСТЬЮ "ТОРГОВЫЙ ДОМ ЁЛКА"',
        'АО "Берёзка"', "ООО «Альфа» & Ко"]
MODELS = ["ШТРИХ-М-01Ф", "ШТРИХ-ЛАЙТ-01Ф", "ШТРИХ-ON-LINE", "РИТЕЙЛ-01Ф"]


def make_fleet(root, registers):
    """`registers` registers, four per workstation folder, with FN ends spread over two
    years (some ended), data of the last two weeks and the usual texts."""
    rnd = random.Random(1)
    for i in range(registers):
        host = f"SHOP-{i // 4:05d}"
        serial = f"{10000000 + i:010d}"
        fn = f"{2025 + rnd.randrange(2)}-{rnd.randrange(1, 13):02d}-{rnd.randrange(1, 29):02d} 00:00:00"
        seen = f"2025-06-{rnd.randrange(1, 11):02d} 09:00:00"
        put(root / host / "date" / f"{serial}.json",
            record(serial, host, current_time=seen, fn_end=fn, organizationName=rnd.choice(ORGS),
                   modelName=rnd.choice(MODELS), licenses=f"Подписка до {rnd.randrange(1, 5)} квартала 2026 года"))


def timed(args, **kw):
    t = time.monotonic()
    r = subprocess.run([str(a) for a in args], capture_output=True, **kw)
    return r, time.monotonic() - t


def prometheus(report, fleet, work):
    r, took = timed([report, "--today", TODAY, "--out", work / "report", fleet])
    assert r.returncode == 0, r.stderr
    prom = work / "report" / "registers.prom"
    with open(prom, "rb") as f:
        check, check_took = timed(["promtool", "check", "metrics"], stdin=f)
    verdict = "passed" if check.returncode == 0 and not check.stdout + check.stderr else \
        f"FAILED: {(check.stdout + check.stderr).decode(errors='replace')[:300]}"
    print(f"registers.prom: {prom.stat().st_size:,} bytes, {sum(1 for _ in open(prom, 'rb')):,} lines; "
          f"the whole report (four files) in {took:.2f} s; promtool check metrics {verdict} in {check_took:.2f} s")


def zabbix_parts(report, fleet):
    sizes, times, registers = [], [], 0
    for part in range(1, PARTS + 1):
        r, took = timed([report, "--zabbix", part, "--today", TODAY, fleet])
        assert r.returncode == 0, r.stdout[:300]
        sizes.append(len(r.stdout))
        times.append(took)
        registers += len(json.loads(r.stdout)["registers"])
    print(f"--zabbix 1..{PARTS}: {registers:,} registers; parts of {min(sizes):,} to {max(sizes):,} bytes "
          f"({max(sizes) / AGENT_LIMIT:.0%} of the agent's 512 KiB), {sum(sizes):,} in all; one run "
          f"{min(times):.2f} to {max(times):.2f} s")
    return registers


def check_now(api, itemids):
    api.call("task.create", [{"type": 6, "request": {"itemid": i}} for i in itemids])


def zabbix(report, fleet, registers, cache, work):
    need = registers * 9
    with Services(work / "services") as s:
        pg = s.postgres(cache=cache)
        # room for the items of 10,000 registers; the process counts are Zabbix's defaults
        server = s.zabbix_server(pg, {"CacheSize": "512M", "ValueCacheSize": "256M", "HistoryCacheSize": "128M",
                                      "HistoryIndexCacheSize": "64M", "TrendCacheSize": "64M",
                                      "StartPreprocessors": 3, "StartLLDProcessors": 2, "StartPollers": 5})
        api = s.zabbix_frontend(pg, server)
        agent = s.zabbix_agent([("fiskarium.registers[*]", f"{report} --zabbix $1 --today {TODAY} {fleet}")])
        api.import_template((ROOT / "monitoring" / "zabbix" / "fiskarium-template.yaml").read_text(encoding="utf-8"))
        [template] = api.call("template.get", {"filter": {"host": "Fiskarium registers"}, "output": ["templateid"]})
        host = api.call("host.create", {
            "host": "fiskarium-bench", "groups": [{"groupid": "1"}], "templates": [{"templateid": template["templateid"]}],
            "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "", "port": str(agent.port)}],
            # polled only when asked; every value kept (no unchanged value dropped)
            "macros": [{"macro": "{$FISK.INTERVAL}", "value": "1d"}, {"macro": "{$FISK.HEARTBEAT}", "value": "1s"}],
        })["hostids"][0]
        masters = [i["itemid"] for i in api.call("item.get", {"hostids": host, "search": {"key_": "fiskarium.registers["},
                                                               "output": ["itemid"]})]
        assert len(masters) == PARTS
        time.sleep(3)  # the configuration cache takes the new host

        discovered = f"SELECT count(*) FROM items WHERE hostid = {host} AND flags = 4"
        t = time.monotonic()
        check_now(api, masters)
        wait_for("discovery", lambda: int(pg.psql(discovered)) >= need, 3600, 2)
        took_discovery = time.monotonic() - t
        triggers = int(pg.psql(f"SELECT count(DISTINCT f.triggerid) FROM functions f JOIN items i USING (itemid) "
                               f"WHERE i.hostid = {host} AND i.flags = 4"))
        print(f"Zabbix: one discovery of {registers:,} registers (eight master values, {need:,} items, "
              f"{triggers:,} triggers made): {took_discovery:.1f} s")

        time.sleep(3)
        since = int(time.time()) + 1
        time.sleep(1.5)
        values = " + ".join(f"(SELECT count(*) FROM {table} h JOIN items i USING (itemid) WHERE i.hostid = {host} "
                            f"AND i.flags = 4 AND h.clock >= {since})" for table in ("history", "history_uint",
                                                                                    "history_str"))
        t = time.monotonic()
        check_now(api, masters)
        seen = {"n": -1, "at": time.monotonic()}

        def stored():
            # every item's value (all registers of this fleet have every countdown), or no
            # new value for 20 s
            n = int(pg.psql(f"SELECT {values}"))
            if n != seen["n"]:
                seen.update(n=n, at=time.monotonic())
            return n if n >= need or time.monotonic() - seen["at"] > 20 else None

        got = wait_for("the values", stored, 3600, 1)
        took_value = time.monotonic() - t if got >= need else seen["at"] - t
        print(f"Zabbix: one master value of the fleet (eight parts polled, {got:,} item values stored): "
              f"{took_value:.1f} s")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--report", required=True, type=Path, help="fiskarium-report (the release build)")
    ap.add_argument("--registers", type=int, default=10000)
    ap.add_argument("--cache", type=Path, default=ROOT / "build" / "release" / "monitoring-cache",
                    help="where the loaded Zabbix database is kept between runs")
    ap.add_argument("--no-zabbix", action="store_true", help="only the files, no Zabbix server")
    args = ap.parse_args()
    if not in_private_namespace():
        sys.exit("monitoring_bench.py runs only inside a private network namespace (netns-run)")
    work = Path(tempfile.mkdtemp(prefix="fisk-monitoring-bench-", dir="/tmp"))
    work.chmod(0o755)
    try:
        fleet = work / "fleet"
        t = time.monotonic()
        make_fleet(fleet, args.registers)
        subprocess.run(["chmod", "-R", "a+rX", str(work)], check=True)
        print(f"a fleet of {args.registers:,} registers in {args.registers // 4:,} workstation folders "
              f"({time.monotonic() - t:.1f} s to make)")
        report = args.report.resolve()
        prometheus(report, fleet, work)
        registers = zabbix_parts(report, fleet)
        if not args.no_zabbix:
            zabbix(report, fleet, registers, args.cache, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
