#!/usr/bin/python3
"""The counts at the end of scripts/test: for each side's build tree, each ctest test's
passed, skipped and failed cases, every skipped case with its reason, and the runs that
Wine failed to start and the harness started again.

    test_summary.py [--keyword EXPR] SIDE=BUILD_DIR...

It reads only what the tools wrote in BUILD_DIR/Testing: ctest.xml (ctest's JUnit file:
which tests ran and how they ended), pytest/SUITE.xml (pytest's JUnit file of a suite,
with the suite's property "wine-restart" for each restart, tests/suite_report.py) and
gtest/PROGRAM.json (googletest's report of a unit-test program); the ctest tests with
none of these (the fuzz regressions) are counted together by label.
Exit status 1 when a case failed, when a suite had Wine fail to start a program more
than once, or when --keyword was given and no case matched it.
"""
import argparse
import json
import re
import shutil
import sys
import textwrap
import xml.etree.ElementTree as ET
from pathlib import Path


class Row:
    def __init__(self, name, kind, seconds=0.0):
        self.name, self.kind = name, kind  # kind: "pytest", "gtest" or "ctest" (ctest's tests, counted)
        self.passed = self.skipped = self.failed = 0
        self.seconds = seconds
        self.skips = {}          # reason -> the cases skipped for it
        self.failures = []
        self.restarts = []
        self.note = ""

    @property
    def cases(self):
        return self.passed + self.skipped + self.failed

    def skip(self, case, reason):
        self.skipped += 1
        self.skips.setdefault(reason or "no reason given", []).append(case)


def ctest_results(path):
    """ctest's tests of the run: {name: (outcome, seconds, message)}."""
    out = {}
    if not path.is_file():
        return out
    for case in ET.parse(path).getroot().iter("testcase"):
        status = case.get("status", "run")
        outcome = {"run": "passed", "fail": "failed"}.get(status, "skipped")
        skipped = case.find("skipped")
        out[case.get("name")] = (outcome, float(case.get("time") or 0),
                                 skipped.get("message", "") if skipped is not None else "")
    return out


def pytest_row(name, path):
    """A suite from pytest's JUnit file: a case counts once, by its worst outcome (an
    error in set-up or tear-down is a failure)."""
    root = ET.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    row = Row(name, "pytest", float(suite.get("time") or 0))
    for prop in suite.iter("property"):
        if prop.get("name") == "wine-restart":
            row.restarts.append(prop.get("value", ""))
    cases = {}
    for case in suite.iter("testcase"):
        module = case.get("classname", "").rpartition(".")[2]
        key = f"{module}.py::{case.get('name')}" if module else case.get("name")
        bad = case.find("failure") if case.find("failure") is not None else case.find("error")
        skipped = case.find("skipped")
        outcome = "failed" if bad is not None else "skipped" if skipped is not None else "passed"
        reason = skip_reason(skipped) if skipped is not None else ""
        worst = cases.get(key)
        if worst is None or worst[0] == "passed" or (worst[0] == "skipped" and outcome == "failed"):
            cases[key] = (outcome, reason)
    for key, (outcome, reason) in cases.items():
        if outcome == "skipped":
            row.skip(key, reason)
        else:
            setattr(row, outcome, getattr(row, outcome) + 1)
            if outcome == "failed":
                row.failures.append(key)
    return row


def skip_reason(element):
    """pytest's skip message, without a leading "Skipped: "."""
    text = element.get("message", "") or (element.text or "")
    return text[len("Skipped: "):] if text.startswith("Skipped: ") else text


GTEST_SKIP = re.compile(r"^\S+:\d+: Skipped\n(.*?)\n?\[  SKIPPED \] (\S+) \(", re.M | re.S)


def gtest_skip_reasons(log):
    """googletest's skip messages in ctest's log, {Suite.Name: message} (its JSON report
    leaves them out)."""
    if not log.is_file():
        return {}
    text = log.read_text(encoding="utf-8", errors="replace")
    return {name: " ".join(message.split()) for message, name in GTEST_SKIP.findall(text)}


def gtest_row(name, data, reasons):
    row = Row(name, "gtest", seconds=float(str(data.get("time", "0")).rstrip("s") or 0))
    for suite in data.get("testsuites", []):
        for t in suite.get("testsuite", []):
            full = f"{suite['name']}.{t['name']}"
            if t.get("failures"):
                row.failed += 1
                row.failures.append(full)
            elif t.get("result") == "SKIPPED" or t.get("status") == "NOTRUN":
                row.skip(full, reasons.get(full) or f"{t.get('file')}:{t.get('line')}")
            else:
                row.passed += 1
    return row


def side_rows(build):
    """The rows of one build tree, in the order ctest ran its tests."""
    testing = build / "Testing"
    ran = ctest_results(testing / "ctest.xml")
    order = {name: i for i, name in enumerate(ran)}
    reasons = gtest_skip_reasons(testing / "Temporary" / "LastTest.log")
    rows = []
    for path in sorted((testing / "pytest").glob("*.xml")):
        rows.append(pytest_row(path.stem, path))
    for path in sorted((testing / "gtest").glob("*.json")):
        rows.append(gtest_row(path.stem, json.loads(path.read_text(encoding="utf-8")), reasons))
    rows = [r for r in rows if r.name in ran]  # files of earlier runs of tests this one left out
    for row in rows:
        if ran.pop(row.name)[0] == "failed" and row.failed == 0:
            # it ended badly beyond its cases: a crash, a time-out, an error in set-up,
            # Wine failing to start programs more than once
            row.failed += 1
            row.note = ("Wine failed to start programs more than once (below)" if len(row.restarts) > 1 else
                        "the test failed beyond its cases: see Testing/Temporary/LastTest.log")
    groups = {}
    for name, (outcome, seconds, message) in ran.items():
        group = "fuzz regressions" if name.startswith("fuzz_regressions_") else name
        row = groups.get(group)
        if row is None:
            row = groups[group] = Row(group, "ctest")
            order.setdefault(group, order[name])
        row.seconds += seconds
        if outcome == "skipped":
            row.skip(name, reasons.get(name) or message)
        else:
            setattr(row, outcome, getattr(row, outcome) + 1)
            if outcome == "failed":
                row.failures.append(name)
    rows += groups.values()
    return sorted(rows, key=lambda r: order.get(r.name, len(order)))


def minutes(seconds):
    s = int(round(seconds))
    return f"{s // 60}:{s % 60:02d}"


def wrapped(text, indent):
    width = max(shutil.get_terminal_size((120, 24)).columns, 60)
    return textwrap.fill(text, width, initial_indent=indent, subsequent_indent=indent + "  ",
                         break_on_hyphens=False, break_long_words=False)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--keyword", help="the -k expression the pytest suites ran with")
    ap.add_argument("sides", nargs="+", metavar="SIDE=BUILD_DIR")
    a = ap.parse_args()
    bad = False
    pytest_cases = 0
    for side_build in a.sides:
        side, _, build = side_build.partition("=")
        if not build:
            ap.error(f"not SIDE=BUILD_DIR: {side_build}")
        rows = side_rows(Path(build))
        pytest_cases += sum(r.cases for r in rows if r.kind == "pytest")
        print(f"{side} ({build})")
        print(f"  {'':32} {'passed':>7} {'skipped':>8} {'failed':>7} {'time':>7}")
        for r in rows:
            print(f"  {r.name:32} {r.passed:7d} {r.skipped:8d} {r.failed:7d} {minutes(r.seconds):>7}")
        for r in rows:
            if r.note:
                print(f"  {r.name}: {r.note}")
            if r.failed:
                bad = True
            if r.failures:
                shown = r.failures[:20]
                print(wrapped(f"failed in {r.name}: " + ", ".join(shown) + (" ..." if len(r.failures) > 20 else ""),
                              "  "))
            if r.restarts:
                bad = bad or len(r.restarts) > 1
                verdict = "more than once: a failure" if len(r.restarts) > 1 else "once: let pass"
                print(f"  Wine failed to start a program in {r.name}, {verdict}:")
                for text in r.restarts:
                    print(wrapped(text, "    "))
            if r.skips:
                print(f"  skipped in {r.name}:")
                for reason, cases in sorted(r.skips.items(), key=lambda kv: -len(kv[1])):
                    print(wrapped(f"{len(cases):4d}  {reason}", "  "))
                    print(wrapped(", ".join(cases), "          "))
        print()
    if a.keyword and pytest_cases == 0:
        print(f"no case matches -k {a.keyword!r}")
        bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
