"""The harness's one run of a Windows program (tests/e2e/bench.py, run_windows) starts
again only a run that Wine failed to start (exit status 1, no output at all), and the
suites count such restarts: tests/suite_report.py puts them into pytest's JUnit file and
fails a suite with more than one, scripts/test_summary.py shows them, a passing run
included. A stand-in program plays Wine: it fails silently as often as it is told, then
prints "ok"."""
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

STANDIN = """#!/bin/sh
# $1: a counter file; $2: how many starts fail silently; $3: what a start prints otherwise
n=$(cat "$1" 2>/dev/null || echo 0)
echo $((n + 1)) > "$1"
if [ "$n" -lt "$2" ]; then exit 1; fi
printf '%s' "$3"
exit "${4:-0}"
"""

SUITE = """import sys
sys.path.insert(0, {e2e!r})
from bench import run_windows

RUNS = {runs!r}

def test_runs(tmp_path):
    for i, (fails, text, status, want) in enumerate(RUNS):
        r = run_windows([{standin!r}, tmp_path / f"count{{i}}", str(fails), text, str(status)], env=None)
        assert (r.returncode, r.stdout) == want
"""


def run_suite(tmp_path, runs):
    standin = tmp_path / "wine-standin"
    standin.write_text(STANDIN)
    standin.chmod(0o755)
    suite = tmp_path / "suite"
    suite.mkdir()
    (suite / "test_suite.py").write_text(SUITE.format(e2e=str(ROOT / "tests" / "e2e"), runs=runs, standin=str(standin)))
    testing = tmp_path / "build" / "Testing"
    (testing / "pytest").mkdir(parents=True)
    junit = testing / "pytest" / "s.xml"
    r = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "suite_report",
                        "--suite", "s", "--junitxml", str(junit), "-o", "junit_family=xunit2",
                        "--basetemp", str(tmp_path / "suite-tmp"), str(suite)],
                       cwd=tmp_path, env={"PYTHONPATH": str(ROOT / "tests"), "PATH": "/usr/bin:/bin"},
                       capture_output=True, text=True, timeout=120)
    # what ctest would have written of the suite
    outcome = "run" if r.returncode == 0 else "fail"
    (testing / "ctest.xml").write_text(f'<testsuite><testcase name="s" status="{outcome}" time="1"/></testsuite>')
    summary = subprocess.run([sys.executable, str(ROOT / "scripts" / "test_summary.py"), f"side={tmp_path / 'build'}"],
                             capture_output=True, text=True, timeout=60)
    return r, junit.read_text(encoding="utf-8"), summary


@pytest.mark.parametrize("runs, restarts, passes", [
    # a run that Wine failed to start once: started again, counted, the suite passes
    ([(1, "ok", 0, (0, b"ok"))], 1, True),
    # exit status 1 with output, or no output with another status: the program's own
    ([(0, "Ошибка", 1, (1, "Ошибка".encode()))], 0, True),
    ([(0, "", 3, (3, b""))], 0, True),
    # two such runs in one suite: the suite fails
    ([(1, "ok", 0, (0, b"ok")), (1, "ok", 0, (0, b"ok"))], 2, False),
    # a program that fails silently every time: started once more only, and that run's
    # status stands
    ([(5, "ok", 0, (1, b""))], 1, True),
], ids=["once", "status 1 with output", "no output, status 3", "twice", "always"])
def test_restarts_counted(tmp_path, runs, restarts, passes):
    r, junit, summary = run_suite(tmp_path, runs)
    assert (r.returncode == 0) == passes, r.stdout + r.stderr
    assert junit.count('<property name="wine-restart"') == restarts, junit
    shown = summary.stdout
    assert (summary.returncode == 0) == passes, shown
    if restarts == 0:
        assert "Wine failed to start" not in shown, shown
        return
    verdict = "once: let pass" if restarts == 1 else "more than once: a failure"
    assert f"Wine failed to start a program in s, {verdict}:" in shown, shown
    assert shown.count("exit status 1, no output") == restarts, shown
    if not passes:
        assert "Wine failed to start a program 2 times" in r.stdout, r.stdout
