"""A pytest plugin of the project's suites (loaded with -p suite_report; ctest starts
each suite so, with pytest's own --junitxml for the counts and -rs for the reasons of
the skips): what pytest does not give.

    --suite NAME      the suite's name in the progress lines (its ctest name)

Progress: one line per case, when it ends, appended to the file named by the
environment variable FISK_PROGRESS (scripts/test shows that file as it grows; ctest
keeps the suites' own output until they end), for example

    e2e_windows  37/180  0:52  PASSED   test_scenarios.py::test_scenario[discovery]  1.9 s

Runs of a Windows program that Wine failed to start and the harness started again
(tests/e2e/bench.py, run_windows) show as a line each when they happen, go into the
JUnit file as the suite's properties "wine-restart", and fail the suite when there was
more than one: once is what CI saw, more is a machine or a Wine that needs looking at.

With -k (PYTEST_ADDOPTS="-k EXPR") a suite in which no case is selected ends with
status 0 rather than pytest's 5, so that one expression can pick cases across suites.
"""
import os
import sys
import time
from pathlib import Path

import pytest

OUTCOMES = ("passed", "failed", "skipped")


def pytest_addoption(parser):
    group = parser.getgroup("suite report")
    group.addoption("--suite", default=None, help="the suite's name in progress lines")


def wine_restarts():
    """The restarts of the harness's runs under Wine so far (none where the suite has no
    Windows runs)."""
    bench = sys.modules.get("bench")
    return list(getattr(bench, "WINE_RESTARTS", []))


@pytest.fixture(scope="session", autouse=True)
def _wine_restarts_recorded(record_testsuite_property):
    yield
    for text in wine_restarts():
        record_testsuite_property("wine-restart", text)


class SuiteReport:
    def __init__(self, config):
        self.config = config
        self.name = config.getoption("--suite") or Path(str(config.rootpath)).name
        self.sink = os.environ.get("FISK_PROGRESS") or None
        self.started = time.monotonic()
        self.total = 0
        self.done = 0
        self.counts = dict.fromkeys(OUTCOMES, 0)
        self.outcome = {}   # node id -> its worst outcome so far
        self.reason = {}    # node id -> why it was skipped
        self.case_started = self.started
        self.restarts_shown = 0

    def line(self, text):
        if self.sink is None:
            return
        try:
            with open(self.sink, "a", encoding="utf-8") as f:
                f.write(text + "\n")
        except OSError:
            self.sink = None  # progress is a courtesy: never a reason to fail a suite

    def elapsed(self):
        s = int(time.monotonic() - self.started)
        return f"{s // 60}:{s % 60:02d}"

    @pytest.hookimpl(trylast=True)
    def pytest_collection_finish(self, session):
        self.total = len(session.items)
        self.line(f"{self.name}  {self.total} cases")

    def pytest_runtest_logstart(self, nodeid, location):
        self.case_started = time.monotonic()

    def pytest_runtest_logreport(self, report):
        # a case ends with its tear-down; a failure or skip in set-up, or a failure in
        # tear-down, decides its outcome as much as the call does
        if report.when == "call" or report.outcome != "passed":
            worst = self.outcome.get(report.nodeid)
            if worst in (None, "passed") or (worst == "skipped" and report.outcome == "failed"):
                self.outcome[report.nodeid] = report.outcome
                self.reason[report.nodeid] = skip_reason(report) if report.outcome == "skipped" else ""
        if report.when == "teardown":
            self.finish(report.nodeid)

    def finish(self, nodeid):
        outcome = self.outcome.pop(nodeid, "passed")
        reason = self.reason.pop(nodeid, "")
        self.counts[outcome] += 1
        self.done += 1
        path, _, rest = nodeid.partition("::")
        case = f"{Path(path).name}::{rest}"
        width = len(str(self.total))
        self.line(f"{self.name}  {self.done:{width}d}/{self.total}  {self.elapsed()}  {outcome.upper():8} {case}  "
                  f"{time.monotonic() - self.case_started:.1f} s" + (f"  ({reason})" if reason else ""))
        self.show_restarts()

    def show_restarts(self):
        restarts = wine_restarts()
        for text in restarts[self.restarts_shown:]:
            self.line(f"{self.name}  Wine failed to start a program, started again: {text}")
        self.restarts_shown = len(restarts)

    @pytest.hookimpl(tryfirst=True)
    def pytest_sessionfinish(self, session, exitstatus):
        keyword = self.config.getoption("keyword", default="")
        if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED and keyword:
            session.exitstatus = pytest.ExitCode.OK
        self.show_restarts()
        restarts = wine_restarts()
        if len(restarts) > 1:
            session.exitstatus = pytest.ExitCode.TESTS_FAILED
            self.line(f"{self.name}  FAILED: Wine failed to start a program {len(restarts)} times in one suite")
        summary = ", ".join(f"{self.counts[o]} {o}" for o in OUTCOMES)
        self.line(f"{self.name}  done in {self.elapsed()}: {summary}")

    def pytest_terminal_summary(self, terminalreporter):
        restarts = wine_restarts()
        if restarts:
            terminalreporter.section("Wine restarts")
            for text in restarts:
                terminalreporter.line(text)
            if len(restarts) > 1:
                terminalreporter.line(f"FAILED: Wine failed to start a program {len(restarts)} times (once is let pass)")


def skip_reason(report):
    """The text given to pytest.skip (pytest keeps it as (file, line, "Skipped: text"))."""
    if isinstance(report.longrepr, tuple) and len(report.longrepr) == 3:
        text = str(report.longrepr[2])
        return text[len("Skipped: "):] if text.startswith("Skipped: ") else text
    return str(report.longrepr or "")


def pytest_configure(config):
    config.pluginmanager.register(SuiteReport(config), "suite_report_instance")
