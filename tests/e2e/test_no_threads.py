"""The collector where the system gives it no thread at all (an unprivileged user whose
process limit is 1): the search still probes every address, on the main thread, finds
the register on the network and writes it to connect.json; it reports no error and
never writes the empty list. Native only: Wine needs threads and processes of its own."""
import contextlib
import os
import subprocess
import tempfile
from pathlib import Path

import pytest

from bench import Bench
from conftest import Run
from expect import dump_bytes, match_log
from scenario import BANNER, NO_SETTINGS, Ctx, Scenario, discovery, flatten
from test_scenarios import END, NOT_FOUND, discovered_list, tcp


def unused_uid():
    """A user id that no process runs under: the process limit counts the user's
    processes across the machine."""
    used = set()
    for status in Path("/proc").glob("[0-9]*/status"):
        with contextlib.suppress(OSError):
            for line in status.read_text().splitlines():
                if line.startswith("Uid:"):
                    used.update(int(u) for u in line.split()[1:])
    return next(u for u in range(61000, 62000) if u not in used)

NO_THREAD = "Не удалось запустить поток сетевого поиска; поиск в RNDIS-сетях выполняется в основном потоке."


@contextlib.contextmanager
def refused_networks():
    """Addresses of the two networks other than the namespace's own refuse at once, so
    that a sweep without threads takes no 508 time-outs."""
    halves = [f"192.168.{net}.{start}/25" for net in (137, 138) for start in (0, 128)]
    for h in halves:
        subprocess.run(["ip", "route", "add", "prohibit", h], check=True)
    try:
        yield
    finally:
        for h in halves:
            subprocess.run(["ip", "route", "del", "prohibit", h], check=True)


def test_a_search_without_threads_finds_the_network_register(flavour, program, tmp_path, loopback_addresses):
    if flavour != "native":
        pytest.skip("Wine cannot run with a process limit of 1")
    scenario = Scenario("no thread to be had", registers={"A": tcp("192.168.137.20", "0011111111")}, steps=[])
    loopback_addresses("192.168.137.20")
    with tempfile.TemporaryDirectory(dir="/tmp") as top:  # a place the unprivileged user may reach
        os.chmod(top, 0o777)
        work = Path(top) / "work"
        work.mkdir(mode=0o777)
        os.chmod(work, 0o777)
        no_ports = Path(top) / "no-ports"
        no_ports.mkdir()
        env = dict(os.environ, FISKARIUM_DOSDEVICES=str(no_ports), ASAN_OPTIONS="detect_leaks=0")
        uid = unused_uid()
        limited = ["prlimit", "--nproc=1", "setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
        with Bench(list(scenario.registers.values()), tmp_path / "bench"), refused_networks():
            p = subprocess.run(limited + [str(program.exe)], cwd=work, env=env, capture_output=True, timeout=300,
                               stdin=subprocess.DEVNULL)
        run = Run(p.returncode, p.stdout, p.stderr)
        messages = run.err_messages
        ctx = Ctx(program, scenario, {}, messages)
        body = flatten([discovery()], ctx)
        at = body.index("--- Начинаю поиск устройств в RNDIS-сетях ---") + 1
        want = [BANNER, NO_SETTINGS, NOT_FOUND, *body[:at], NO_THREAD, *body[at:], END]
        problem = match_log(messages, want)
        assert problem is None, f"{problem}\n{messages!r}"
        assert run.status == 0
        assert (work / "connect.json").read_bytes() == dump_bytes(discovered_list(ctx))
