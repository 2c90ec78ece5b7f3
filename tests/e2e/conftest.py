"""The end-to-end harness: runs the collector in fresh working directories, natively
(build/dev/fiskarium) or under Wine (build/windows/fiskarium.exe, or the i686
build/windows-x86/fiskarium.exe under 32-bit Wine through qemu-i386, with drvemu.dll of
the same build registered in the build's Wine prefix).

Every run happens inside the private network namespace that ctest starts the suite in
(tools/netns/netns-run); the suite refuses to run outside one, and only there puts
the RNDIS test addresses it uses on the namespace's loopback.
"""
import contextlib
import os
import re
import socket
import subprocess
from pathlib import Path

import pytest

from bench import WINE_CLIENT_ERROR, in_private_namespace, linux_ports, wine_session
from report_fleet import ReportProgram

pytest_plugins = ["build_fixtures"]  # the fixtures flavour and build_dir

ROOT = Path(__file__).resolve().parents[2]
LINE = re.compile(r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)$")


def pytest_addoption(parser):
    parser.addoption("--flavour", choices=["native", "windows", "windows-x86"], required=True)
    parser.addoption("--build-dir", required=True)
    parser.addoption("--x86-build-dir", default=None,
                     help="the windows-x86 build (default: beside the build directory)")


class Run:
    """A finished run. `stderr` is the program's own standard error stream; `wine_lines`
    holds Wine's lines taken out of it (WINE_CLIENT_ERROR), kept for failure reports."""

    def __init__(self, status, stdout, stderr, wine_lines=b""):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.wine_lines = wine_lines

    @classmethod
    def of_wine(cls, status, stdout, stderr):
        """A run under Wine: Wine's client-error lines apart from the program's stream."""
        return cls(status, stdout, WINE_CLIENT_ERROR.sub(b"", stderr), b"".join(WINE_CLIENT_ERROR.findall(stderr)))

    def report(self):
        """Both streams and Wine's own lines as text, for an assertion's message."""
        parts = [f"exit status {self.status}"]
        for name, data in (("stderr", self.stderr), ("stdout", self.stdout), ("Wine", self.wine_lines)):
            if data:
                parts.append(f"{name}:\n{data.decode(errors='replace')}")
        return "\n".join(parts)

    @staticmethod
    def messages(data):
        """The messages of the log lines, after checking each line's form."""
        text = data.decode("utf-8")
        if text == "":
            return []
        assert text.endswith("\n"), "the last line is not ended"
        assert "\r" not in text, "a line break other than \\n"
        out = []
        for line in text[:-1].split("\n"):
            m = LINE.match(line)
            assert m, f"not a log line: {line!r}"
            out.append(m.group(7))
        return out

    @property
    def err_messages(self):
        return self.messages(self.stderr)

    @property
    def out_messages(self):
        return self.messages(self.stdout)


def in_ci():
    """True in CI (the environment variable CI set, as CI services do): everything must run."""
    return os.environ.get("CI", "") not in ("", "0", "false")


def missing(reason):
    """This machine lacks a piece the case needs (a build, a program, a kernel feature):
    on a workstation the case is skipped, in CI it fails, so that a CI machine without
    the piece cannot pass. A case that belongs to another build by design is skipped
    with pytest.skip instead."""
    text = f"missing here: {reason}"
    if in_ci():
        pytest.fail(text + " (CI runs every case)", pytrace=False)
    pytest.skip(text)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


class Program:
    """The collector of one flavour, with what differs between the flavours: how it is
    started, how it finds its serial ports and the emulator's journal, the path separator
    in its messages and the host name it writes. `windows`: a Windows program (either
    Windows build)."""

    def __init__(self, flavour, build_dir, wine=None):
        self.flavour = flavour
        self.windows = flavour != "native"
        self.build_dir = Path(build_dir)
        self.wine = wine
        self.port_env = {}
        if not self.windows:
            self.exe = self.build_dir / "fiskarium"
            self.sep = "/"
        else:
            self.exe = self.build_dir / "fiskarium.exe"
            self.sep = "\\"
        self.hostname = socket.gethostname()

    def path(self, *parts):
        return self.sep.join(parts)

    def set_ports(self, ports, scratch):
        """Exactly these serial ports, {number: link}, for the next runs."""
        if not self.windows:
            self.port_env = {"FISKARIUM_DOSDEVICES": str(linux_ports(Path(scratch) / "dosdevices", ports))}
        else:
            self.wine.ports(ports)

    @contextlib.contextmanager
    def driver_absent(self):
        """Runs without a driver object, giving the environment for them: under Wine
        drvemu.dll is unregistered for the while, natively the emulator stays out of the
        program's automation runtime (DRVEMU_ABSENT, the emulator's own setting)."""
        if self.flavour == "native":
            yield {"DRVEMU_ABSENT": "1"}
            return
        dll = winpath(self.build_dir / "drvemu.dll")
        r = self.wine.run(["regsvr32", "/s", "/u", dll])
        assert r.returncode == 0, r.stderr.decode(errors="replace")
        try:
            yield {}
        finally:
            r = self.wine.run(["regsvr32", "/s", dll])
            assert r.returncode == 0, r.stderr.decode(errors="replace")

    def journal_env(self, path):
        return {"DRVEMU_JOURNAL": winpath(path) if self.windows else str(path)}

    def run(self, workdir, env=None, timeout=180):
        e = dict(self.port_env)
        e.update(env or {})
        if not self.windows:
            full = dict(os.environ)
            full.update(e)
            p = subprocess.run([str(self.exe)], cwd=workdir, env=full, capture_output=True, timeout=timeout,
                               stdin=subprocess.DEVNULL)
            return Run(p.returncode, p.stdout, p.stderr)
        p = self.wine.run([self.exe], env=e, cwd=workdir, timeout=timeout)
        return Run.of_wine(p.returncode, p.stdout, p.stderr)


def pytest_sessionstart(session):
    if not in_private_namespace():
        pytest.exit("the end-to-end suite runs only inside a private network namespace (netns-run)", 2)


@pytest.fixture(scope="session")
def wine(flavour, build_dir):
    """The suite's Wine session in the build's prefix, drvemu.dll registered for the suite
    (and removed again: the prefix is shared with the unit tests, which look for a driver
    that is not installed)."""
    if flavour == "native":
        yield None
        return
    dll = winpath(build_dir / "drvemu.dll")
    with wine_session(flavour, build_dir) as session:
        session.no_driver(dll)
        r = session.run(["regsvr32", "/s", dll])
        assert r.returncode == 0, r.stderr.decode(errors="replace")
        yield session
        r = session.run(["regsvr32", "/s", "/u", dll])
        assert r.returncode == 0, r.stderr.decode(errors="replace")


@pytest.fixture(scope="session")
def program(flavour, build_dir, wine):
    return Program(flavour, build_dir, wine)


@pytest.fixture(scope="session")
def loopback_addresses(flavour):
    """Puts test addresses on the namespace's loopback (only inside netns-run's namespace)."""
    added = set()

    def add(*addresses):
        for a in addresses:
            if a in added or a.startswith("127."):
                continue
            assert in_private_namespace()
            subprocess.run(["ip", "addr", "add", f"{a}/32", "dev", "lo"], capture_output=True)  # may be there
            shown = subprocess.run(["ip", "-o", "addr", "show", "dev", "lo"], capture_output=True, text=True).stdout
            assert f" {a}/32 " in shown, shown
            added.add(a)

    return add


@pytest.fixture
def workdir(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    return d


@pytest.fixture(scope="module")
def report(flavour, build_dir, wine):
    """fiskarium-report of the suite's build."""
    return ReportProgram(flavour, build_dir, wine)
