#!/usr/bin/python3
"""Figures of the whole program (part of scripts/bench; runs only inside netns-run).

    netns-run -- python3 scripts/bench_program.py [--linux EXE] [--windows EXE --dll DLL]
                                                  [--regsim EXE] [--registers N] [--repeat N]

For each given program (the Linux build, and the Windows build under Wine with the
driver emulator drvemu.dll registered for the while in the windows build's prefix):
  - a stationary run over an empty list (the run's fixed cost);
  - a stationary run over N simulated TCP registers on 127.0.5.x without latency:
    the polling cost per register is (this run - the empty run) / N;
  - a discovery run without serial ports in the namespace's black-holed RNDIS
    networks: the full sweep inside the whole program.
Each run is made --repeat times (3) and prints its median wall time and, sampled every
few milliseconds from /proc, the peak number of threads of the program's process and
its peak resident memory (the kernel's high-water mark VmHWM as last seen). The
records of a run are written with a flush to disk each, so the polling figure moves
with the disk's flush time.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from bench import Bench, WineSession, full_register, in_private_namespace, tcp_register  # noqa: E402


def status_value(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def descendants(root):
    """The process and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def measure(cmd, cwd, env, name):
    """Runs the program; its wall time, peak threads and peak resident kB."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    peak_threads = peak_rss = None
    done = threading.Event()

    def sample():
        nonlocal peak_threads, peak_rss
        program = None  # the process that runs the program, once found
        while not done.is_set():
            if program is None:
                program = next((pid for pid in descendants(p.pid) if comm(pid).startswith(name[:15])), None)
            if program is not None:
                threads, hwm = status_value(program, "Threads"), status_value(program, "VmHWM")
                if threads is not None and hwm is not None:
                    peak_threads = max(peak_threads or 0, threads)
                    peak_rss = max(peak_rss or 0, hwm)
            time.sleep(0.002)

    sampler = threading.Thread(target=sample)
    sampler.start()
    status = os.waitpid(p.pid, 0)[1]
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"{cmd} ended with status {p.returncode}")
    return wall, peak_threads, peak_rss


def runs(label, command, name, env, registers, workroot, repeat):
    """Each run `repeat` times: the median wall time, the highest peaks."""
    listing = {"shtrih": [{"type_connect": 6, "ip": ip, "ip_port": "7778"} for ip in registers]}
    results = {}
    for run, content in [("empty list", {"shtrih": []}), (f"{len(registers)} registers", listing),
                         ("discovery, black hole", None)]:
        walls, threads, rss = [], [], []
        for _ in range(repeat):
            work = Path(tempfile.mkdtemp(dir=workroot))
            if content is not None:
                (work / "connect.json").write_text(json.dumps(content))
            w, t, r = measure(command, work, env, name)
            walls.append(w)
            threads += [t] if t is not None else []
            rss += [r] if r is not None else []
            if content is listing:
                written = len(list((work / "date").glob("*.json")))
                if written != len(registers):
                    raise RuntimeError(f"{label}: {written} records written, {len(registers)} expected")
        results[run] = (sorted(walls)[len(walls) // 2], max(threads, default=None), max(rss, default=None))
    empty = results["empty list"][0]
    for run, (wall, threads, rss) in results.items():
        shown = (f"peak threads {threads:4d}   peak resident {rss:7d} kB" if threads is not None
                 else "(ended before the first sample)")
        print(f"{label:<22} {run:<24} wall {wall * 1000:8.1f} ms   {shown}")
    n = len(registers)
    per = (results[f"{n} registers"][0] - empty) / n
    print(f"{label:<22} polling per register (no latency): {per * 1000:.2f} ms "
          f"({n} registers in {(results[f'{n} registers'][0] - empty) * 1000:.0f} ms beyond the empty run)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--linux")
    ap.add_argument("--windows")
    ap.add_argument("--dll")
    ap.add_argument("--regsim", default=str(ROOT / "build" / "release" / "regsim"))
    ap.add_argument("--registers", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workdirs", help="where the runs' working directories go (default: the temporary directory)")
    ap.add_argument("--prefix", default=str(ROOT / "build" / "windows" / "wine-prefix"),
                    help="the Wine prefix (default: the windows build's, which its tests share)")
    a = ap.parse_args()
    if not in_private_namespace():
        sys.exit("bench_program.py: runs only inside netns-run")

    with tempfile.TemporaryDirectory(dir=a.workdirs) as tmp:
        tmp = Path(tmp)
        ips = [f"127.0.5.{i}" for i in range(1, a.registers + 1)]
        regs = [tcp_register(f"{ip}:7778", **full_register(serial=f"{7000000000 + i:010d}")) for i, ip in
                enumerate(ips, 1)]
        no_ports = tmp / "no-ports"
        no_ports.mkdir()
        with Bench(regs, tmp, regsim=a.regsim):
            if a.linux:
                env = dict(os.environ, FISKARIUM_DOSDEVICES=str(no_ports))
                runs("Linux", [str(Path(a.linux).resolve())], "fiskarium", env, ips, tmp, a.repeat)
            if a.windows:
                with WineSession(a.prefix) as session:
                    dll = "Z:" + str(Path(a.dll).resolve()).replace("/", "\\")
                    session.no_driver(dll)
                    r = session.run(["regsvr32", "/s", dll])
                    if r.returncode != 0:
                        raise RuntimeError(f"regsvr32: {r.stderr!r}")
                    try:
                        session.ports({})  # no serial ports
                        runs("Windows (Wine)", [session.wine_run, str(Path(a.windows).resolve())], "fiskarium.exe",
                             dict(os.environ, **session.env), ips, tmp, a.repeat)
                    finally:
                        # the prefix is the tests' too: no driver is left behind there
                        session.run(["regsvr32", "/s", "/u", dll])


if __name__ == "__main__":
    main()
