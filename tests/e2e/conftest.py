"""The end-to-end harness: runs the collector in fresh working directories.

Every run happens inside the private network namespace that ctest starts the suite
in (../shared/tools/netns-run); the suite refuses to run outside one.
"""
import os
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
LINE = re.compile(r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)$")


def pytest_addoption(parser):
    parser.addoption("--flavour", choices=["native", "windows"], required=True)
    parser.addoption("--build-dir", required=True)


class Run:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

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


class Program:
    def __init__(self, flavour, build_dir):
        self.flavour = flavour
        self.build_dir = Path(build_dir)
        if flavour == "native":
            self.exe = self.build_dir / "fiskarium"
        else:
            self.exe = self.build_dir / "fiskarium.exe"
            self.prefix = self.build_dir / "e2e-prefix"

    def run(self, workdir, env=None, timeout=120):
        e = dict(os.environ)
        e.update(env or {})
        if self.flavour == "native":
            cmd = [str(self.exe)]
        else:
            e["WINEPREFIX"] = str(self.prefix)
            cmd = [str(ROOT / "scripts" / "wine-run"), str(self.exe)]
        p = subprocess.run(cmd, cwd=workdir, env=e, capture_output=True, timeout=timeout)
        return Run(p.returncode, p.stdout, p.stderr)


def _in_private_namespace():
    # netns-run's namespace has no default route; the host's has one
    r = subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() == ""


@pytest.fixture(scope="session")
def program(request):
    if not _in_private_namespace():
        pytest.exit("the end-to-end suite runs only inside a private network namespace (netns-run)", 2)
    return Program(request.config.getoption("--flavour"), request.config.getoption("--build-dir"))


@pytest.fixture
def workdir(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    return d
