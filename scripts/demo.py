"""The demo's inside: runs in a private network namespace (scripts/demo starts it so).

Starts a bench of simulated registers (two on the RNDIS networks, one behind a serial
port that answers only at 4800 baud, and a port 7778 that is no register), runs the
collector twice in a fresh working directory (a discovery run, then a stationary run),
and shows what it left: connect.json, the records in date/ and the log file. Then a
small fleet: four workstation folders, each with its own registers and an ideal donor
file naming the workstation, one collector run in each, and the fleet report over them,
and where the files for monitoring systems are. Last, the fleet changes (a workstation's
registers move to a new one, an FN is replaced, a workstation is gone) and the report
runs again the next day: the events its history found.

    demo.py --flavour native|windows|windows-x86 --build-dir DIR --regsim PATH --out DIR
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from bench import Bench, full_register, in_private_namespace, linux_ports, wine_session  # noqa: E402

BOLD, DIM, RESET = ("\033[1m", "\033[2m", "\033[0m") if sys.stdout.isatty() else ("", "", "")


def heading(text):
    print(f"\n{BOLD}=== {text} ==={RESET}", flush=True)


def show_file(path, label=None):
    print(f"{BOLD}--- {label or path} ---{RESET}")
    print(Path(path).read_text(encoding="utf-8"))


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--flavour", choices=["native", "windows", "windows-x86"], required=True)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--regsim", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    if not in_private_namespace():
        sys.exit("demo.py runs only inside a private network namespace (scripts/demo starts it so)")

    build = Path(args.build_dir).resolve()
    out = Path(args.out).resolve()
    bench_dir, work = out / "bench", out / "work"
    bench_dir.mkdir(parents=True)
    work.mkdir()
    (work / "service.json").write_text(json.dumps({"service": {"log_level": "info", "log_days": 7}}),
                                       encoding="utf-8")

    registers = [
        {"tcp": "192.168.137.20:7778", **full_register(serial="0012345678", model="ШТРИХ-М-01Ф")},
        {"tcp": "192.168.138.20:7778", **full_register(serial="0087654321", model="ШТРИХ-ЛАЙТ-01Ф",
                                                       organization="ИП Иванов И. И.", license_text="FFFFFFFF")},
        {"serial": {"link": str(bench_dir / "ttyS3"), "bauds": [4800]},
         **full_register(serial="0055500555", model="ШТРИХ-М-02Ф", registered=("2023-11-30", "9:05:07"))},
        {"tcp": "192.168.137.30:7778", "behaviour": "not-a-register"},
    ]
    heading("The bench")
    print("  192.168.137.20:7778  register 0012345678 (RNDIS network 1)")
    print("  192.168.138.20:7778  register 0087654321 (RNDIS network 2)")
    print("  COM3                 register 0055500555, answers only at 4800 baud")
    print("  192.168.137.30:7778  an open port that is no register")
    print(f"{DIM}  every other address of both networks is a black hole inside this private network namespace{RESET}")

    with Bench(registers, bench_dir, regsim=args.regsim):
        if args.flavour == "native":
            exe = build / "fiskarium"
            ports = linux_ports(bench_dir / "dosdevices", {3: bench_dir / "ttyS3"})

            def run():
                env = dict(os.environ, FISKARIUM_DOSDEVICES=str(ports))
                return subprocess.run([str(exe)], cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True)

            runs(run, work)

            def run_in(folder, program, *args):
                return subprocess.run([str(build / program), *args], cwd=folder, stdin=subprocess.DEVNULL,
                                      capture_output=True)

            fleet(run_in, out, args.regsim, "fiskarium", "fiskarium-report")
        else:
            exe = build / "fiskarium.exe"
            dll = winpath(build / "drvemu.dll")
            with wine_session(args.flavour, build) as wine:
                wine.no_driver(dll)  # whatever a run that stopped half-way left there
                r = wine.run(["regsvr32", "/s", dll])
                if r.returncode != 0:
                    sys.exit(f"regsvr32 drvemu.dll failed: {r.stderr.decode(errors='replace')}")
                print(f"{DIM}  Wine prefix {wine.prefix}: drvemu.dll registered as AddIn.DrvFR, "
                      f"COM3 = dosdevices/com3 -> the register's pseudo-terminal{RESET}")
                wine.ports({3: bench_dir / "ttyS3"})

                def run():
                    return wine.run([exe], cwd=work)

                def run_in(folder, program, *args):
                    return wine.run([build / program, *args], cwd=folder, env={"LANG": "C.UTF-8"})

                try:
                    runs(run, work)
                    fleet(run_in, out, args.regsim, "fiskarium.exe", "fiskarium-report.exe")
                finally:
                    # the build's prefix is its tests' too: no driver is left behind there
                    wine.run(["regsvr32", "/s", "/u", dll])


def runs(run, work):
    titles = ["Run 1: no connect.json, so the collector searches (discovery mode)",
              "Run 2: connect.json lists what run 1 found (stationary mode)"]
    statuses = []
    for title in titles:
        heading(title)
        started = time.monotonic()
        r = run()
        took = time.monotonic() - started
        sys.stdout.write(r.stderr.decode("utf-8", errors="replace"))
        sys.stdout.write(r.stdout.decode("utf-8", errors="replace"))
        print(f"{DIM}(exit status {r.returncode}, {took:.1f} s; the banner goes to the standard error stream, "
              f"every later line to the standard output stream and the log file){RESET}")
        statuses.append(r.returncode)

    heading("connect.json (written by run 1)")
    show_file(work / "connect.json", "connect.json")
    heading("Register records in date/")
    records = sorted((work / "date").glob("*.json"))
    for rec in records:
        show_file(rec, f"date/{rec.name}")
    heading("Summary")
    entries = json.loads((work / "connect.json").read_text(encoding="utf-8"))["shtrih"]
    found = [f"{e['com_port']} at {e['com_baudrate']} baud" if e["type_connect"] == 0 else f"{e['ip']}:{e['ip_port']}"
             for e in entries]
    log = work / "logs" / "fiskarium.log"
    print(f"  exit statuses:             {' and '.join(map(str, statuses))}")
    print(f"  registers in connect.json: {len(entries)} ({', '.join(found)})")
    print(f"  register records:          {len(records)} ({', '.join(r.name for r in records)})")
    print(f"  log file:                  {log} ({len(log.read_bytes().splitlines())} lines from both runs)")
    print(f"  working directory:         {work}")
    if statuses != [0, 0] or len(entries) != 3 or len(records) != 3:
        sys.exit("the demo did not give what it should: 2 runs with status 0, 3 registers, 3 records")


# The fleet: workstation -> [(serial, organisation, FN end in days from today, licence bitmap, RNDIS-free
# address of its simulated register)]. Register 0099900999 moved from KASSA-02 to KASSA-04: both polled it.
FLEET = {
    "KASSA-01": [("0012345678", "ООО Ромашка", 420, "FFFFFFFF", "127.0.1.1"),
                 ("0012345679", "ООО Ромашка", 20, "FFFFFFFF", "127.0.1.2")],
    "KASSA-02": [("0087654321", "ИП Иванов И. И.", -3, "FFFFFFFF", "127.0.1.3"),
                 ("0099900999", "ИП Иванов И. И.", 300, "FFFFFFFF", "127.0.1.4")],
    "Касса-03": [("0055500555", "АО Берёзка", 5, "FFFFFFFF", "127.0.1.5"),
                 ("0055500556", "АО Берёзка", 600, "FFFFFF0F", "127.0.1.6")],
    "KASSA-04": [("0011100111", "ООО «Альфа» & Ко", 700, "FFFFFFFF", "127.0.1.7"),
                 ("0099900999", "ИП Иванов И. И.", 300, "FFFFFFFF", "127.0.1.4")],
}


def fleet(run_in, out, regsim, collector, report):
    """One collector run per workstation folder, then the fleet report over all of them."""
    heading("A fleet: four workstations, one collector run in each, then the fleet report")
    today = datetime.date.today()
    registers, seen = [], set()
    for host, regs in FLEET.items():
        for serial, org, fn_days, licence, address in regs:
            if address in seen:
                continue
            seen.add(address)
            fn_end = (today + datetime.timedelta(days=fn_days)).isoformat() + " 00:00:00"
            registers.append({"tcp": f"{address}:7778",
                              **full_register(serial=serial, organization=org, fn_end=fn_end, license_text=licence,
                                              fn_serial="99990789" + serial[2:], rnm="00000000" + serial[2:],
                                              inn="77" + serial[2:])})
    root = out / "fleet"
    with Bench(registers, out / "fleet-bench", regsim=regsim):
        for host, regs in FLEET.items():
            folder = root / host
            (folder / "date").mkdir(parents=True)
            (folder / "date" / "workstation.json").write_text(json.dumps({"hostname": host}, ensure_ascii=False),
                                                              encoding="utf-8")
            (folder / "connect.json").write_text(json.dumps({"shtrih": [
                {"type_connect": 6, "com_port": "", "com_baudrate": "", "ip": r[4], "ip_port": "7778"}
                for r in regs]}), encoding="utf-8")
            r = run_in(folder, collector)
            records = sorted(p.name for p in (folder / "date").glob("*.json"))
            print(f"  {host}: exit status {r.returncode}, records {', '.join(records)}")
            if r.returncode != 0 or len(records) != len(regs):
                sys.exit(f"the collector did not write the records of {host}")
    r = run_in(out, report, "--out", "report", "fleet")
    sys.stdout.write(r.stdout.decode("utf-8", errors="replace") + r.stderr.decode("utf-8", errors="replace"))
    check = run_in(out, report, "--check", "fleet")
    print(f"  --check (exit status {check.returncode}): {check.stdout.decode('utf-8', errors='replace').strip()}")
    if r.returncode != 0 or check.returncode != 2:
        sys.exit("the fleet report did not give what it should: status 0, and CRITICAL from --check")
    print(f"{BOLD}  the report: {out / 'report' / 'index.html'}{RESET} (also registers.xlsx, registers.csv and registers.json beside it)")
    monitoring(run_in, out, report)
    history(run_in, out, report)


def monitoring(run_in, out, report):
    """Where the files for monitoring systems are, and the fleet as Zabbix's agent gets it."""
    parts = [run_in(out, report, "--zabbix", str(n), "fleet") for n in range(1, 9)]
    registers = sum(len(json.loads(p.stdout)["registers"]) for p in parts)
    sizes = sum(len(p.stdout) for p in parts)
    shipped = ROOT / "monitoring"
    print(f"{BOLD}  monitoring systems{RESET} (each archive of scripts/package carries monitoring/):")
    print(f"    Prometheus: the metrics {out / 'report' / 'registers.prom'} (for the textfile collector of "
          f"node_exporter or windows_exporter), alerting rules {shipped / 'prometheus' / 'fiskarium-rules.yml'}")
    print(f"    Zabbix: the template {shipped / 'zabbix' / 'fiskarium-template.yaml'}, the agent's user parameter "
          f"{shipped / 'zabbix' / 'fiskarium-agent.conf'}; fiskarium-report --zabbix 1..8 gave {registers} "
          f"registers in 8 parts, {sizes} bytes")
    print(f"    Icinga 2: the CheckCommand {shipped / 'icinga2' / 'fiskarium.conf'}")
    print(f"    Nagios 4: the command and service template {shipped / 'nagios' / 'fiskarium.cfg'}")


def history(run_in, out, report):
    """The fleet changes overnight; the report's second run finds the changes."""
    heading("The history: the fleet changes overnight, the report runs again the next day")
    root = out / "fleet"
    hosts = list(FLEET)

    def rewrite(path, host=None, **keys):
        rec = json.loads(path.read_text(encoding="utf-8"))
        if host:
            rec["hostname"] = host
        rec.update(keys)
        path.write_text(json.dumps(rec, ensure_ascii=False, indent=4, sort_keys=True), encoding="utf-8")

    # the last workstation's registers move to a new one
    (root / hosts[-1]).rename(root / "KASSA-05")
    for path in (root / "KASSA-05" / "date").glob("*.json"):
        rewrite(path, host="KASSA-05")
    print(f"  {hosts[-1]} -> KASSA-05 (its registers moved)")
    # a new FN in the first register of the third
    first = sorted((root / hosts[2] / "date").glob("[0-9]*.json"))[0]
    fn_end = (datetime.date.today() + datetime.timedelta(days=500)).isoformat() + " 00:00:00"
    rewrite(first, fn_serial="9999078999999999", dateTime_end=fn_end)
    print(f"  {hosts[2]}: a new FN in {first.stem}")
    # the first workstation is gone
    for path in (root / hosts[0] / "date").glob("*.json"):
        path.unlink()
    print(f"  {hosts[0]}: its records gone")
    tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
    r = run_in(out, report, "--today", tomorrow, "--out", "report", "fleet")
    sys.stdout.write(r.stdout.decode("utf-8", errors="replace") + r.stderr.decode("utf-8", errors="replace"))
    lines = (out / "report" / "events.csv").read_text(encoding="utf-8-sig").splitlines()
    found = [line for line in lines[1:] if line.startswith(tomorrow)]
    print(f"  the events of {tomorrow} (report/events.csv, the history in report/history.sqlite):")
    for line in found:
        print(f"    {line}")
    kinds = {line.split(";")[4] for line in found}
    if r.returncode != 0 or not {"moved", "fn_replaced", "gone"} <= kinds:
        sys.exit("the report's history did not find the changes: moved, fn_replaced and gone")


if __name__ == "__main__":
    main()
