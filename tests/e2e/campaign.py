"""Shared pieces of the fault and file campaigns (test_faults.py, test_files.py).

The collector runs with the driver emulator as "AddIn.DrvFR": natively it is linked in;
the Windows program runs in the suite's Wine session (conftest.py), or, where a run
needs a mount namespace of its own, with a wine server of its own per run. Every run
has a time-out, and a sanitizer report (the dev build checks for leaks on its way out)
fails the run.
"""
import os
import subprocess
import tempfile
from pathlib import Path

import pytest

from bench import run_windows
from conftest import Run

# Run time-out: far above any run of the campaigns (the slowest waits out one driver
# time-out of 3 s), so that only a hang reaches it.
RUN_TIMEOUT = 120


class Collector:
    """The collector of the suite's flavour, started in a working directory.

    The Windows program runs either in a WineSession (its wine server stays up between
    runs) or, with `prefix`, with a wine server of its own per run, started beside the
    program and waited for: a run in a mount namespace of its own needs that, since
    the wine server opens the files for the program."""

    def __init__(self, program, session=None, prefix=None):
        self.program = program
        self.flavour = program.flavour
        self.session = session
        self.prefix = prefix
        self.sep = "\\" if program.windows else "/"

    def command(self, wrapper=()):
        exe = str(self.program.exe)
        if not self.program.windows:
            return [*wrapper, exe]
        wine_run = self.program.wine.wine_run
        if self.session is not None:
            return [*wrapper, wine_run, exe]
        return [*wrapper, "sh", "-c", '"$0" "$1"; s=$?; "$0" wineserver -w; exit $s', wine_run, exe]

    def run(self, workdir, env=None, wrapper=(), timeout=RUN_TIMEOUT):
        """One run; `wrapper` goes in front of the program (unshare, setpriv, ...)."""
        e = dict(os.environ)
        with tempfile.TemporaryDirectory() as private_tmp:
            if self.session is not None:
                e.update(self.session.env)
            elif self.prefix is not None:
                e.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", TMPDIR=private_tmp)
            e.update(env or {})
            if self.program.windows:
                p = run_windows(self.command(wrapper), env=e, cwd=workdir, timeout=timeout)
                run = Run.of_wine(p.returncode, p.stdout, p.stderr)
            else:
                p = subprocess.run(self.command(wrapper), cwd=workdir, env=e, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=timeout)
                run = Run(p.returncode, p.stdout, p.stderr)
        for stream in (run.stdout, run.stderr):
            assert b"Sanitizer" not in stream and b"runtime error:" not in stream, stream.decode(errors="replace")
        return run

    def path(self, *parts):
        """A path as the program's messages show it."""
        return self.sep.join(parts)


@pytest.fixture(scope="module")
def collector(program):
    """Natively the program itself; under Wine in the suite's Wine session, whose prefix
    has the emulator registered."""
    return Collector(program, session=program.wine)


def in_order(messages, wanted):
    """True when every wanted message (a text, or a prefix ending in "*") appears in
    this order among the messages; other messages may come between them."""
    pos = 0
    for want in wanted:
        while pos < len(messages):
            m = messages[pos]
            pos += 1
            if (want.endswith("*") and m.startswith(want[:-1])) or m == want:
                break
        else:
            return False
    return True


class Prefix:
    """A message that starts with this text (and, if given, ends with `suffix`): the
    part between comes from the platform (a system error text)."""

    def __init__(self, start, suffix=""):
        self.start = start
        self.suffix = suffix

    def __eq__(self, message):
        return (isinstance(message, str) and message.startswith(self.start) and message.endswith(self.suffix)
                and len(message) > len(self.start) + len(self.suffix))

    def __repr__(self):
        return f"Prefix({self.start!r}…{self.suffix!r})"


def snapshot(directory):
    """Every file under a directory with its bytes, and every directory, by relative path."""
    out = {}
    root = Path(directory)
    for p in sorted(root.rglob("*")):
        rel = str(p.relative_to(root))
        out[rel] = None if p.is_dir() else p.read_bytes()
    return out
