"""The monitoring programs of Debian against what the fleet report gives them: Zabbix 6.0
(server with PostgreSQL, frontend API, agent), Prometheus's promtool, Icinga 2 and
Nagios 4, each with the files shipped in monitoring/. Natively, with the dev build's
fiskarium-report; inside a private network namespace (ctest starts the suite in one):
every server listens on that namespace's loopback and is stopped by the test that
started it, also on failure."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
MONITORING = ROOT / "monitoring"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from bench import in_private_namespace  # noqa: E402

pytest_plugins = ["build_fixtures"]  # the fixture build_dir


def pytest_addoption(parser):
    parser.addoption("--build-dir", required=True)


def pytest_sessionstart(session):
    if not in_private_namespace():
        pytest.exit("the monitoring suite runs only inside a private network namespace (netns-run)", 2)


@pytest.fixture(scope="session")
def report_exe(build_dir):
    exe = build_dir / "fiskarium-report"
    assert exe.is_file(), f"{exe} is not built"
    return exe


def need(*programs):
    """The programs must be there: scripts/bootstrap installs them (a missing one fails
    the test rather than skipping it, so that a machine without them cannot pass)."""
    for p in programs:
        assert shutil.which(p), f"{p} is not installed: run scripts/bootstrap"


def run(args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


@pytest.fixture(scope="session")
def say(pytestconfig):
    """A line on the suite's output even when the case passes (its costs, say)."""
    reporter = pytestconfig.pluginmanager.getplugin("terminalreporter")
    capture = pytestconfig.pluginmanager.getplugin("capturemanager")

    def line(text):
        with capture.global_and_fixture_disabled():
            reporter.write_line(f"monitoring: {text}")
    return line
