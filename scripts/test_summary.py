#!/usr/bin/python3
"""The counts at the end of scripts/test: for each side's build tree, each suite's
passed, skipped and failed cases and the reasons for the skips.

    test_summary.py [--keyword EXPR] SIDE=BUILD_DIR...

It reads what the run left in BUILD_DIR/Testing: ctest.xml (ctest's JUnit file: which
tests ran and how they ended), pytest/SUITE.json (the counts of a pytest suite, written
by tests/suite_report.py) and gtest/PROGRAM.json (googletest's own report of a unit-test
program run as one ctest test). The ctest tests with none of these, natively one per
unit test, are counted together as "unit tests" (and "fuzz regressions").
Exit status 1 when a case failed, or when --keyword was given and no case matched it.
"""
import argparse
import json
import re
import sys
import xml.etree.ElementTree as ET
from collections import Counter
from pathlib import Path


class Row:
    def __init__(self, name, kind, passed=0, skipped=0, failed=0, seconds=0.0):
        self.name, self.kind = name, kind  # kind: "pytest", "gtest" or "ctest" (ctest's tests, counted)
        self.passed, self.skipped, self.failed, self.seconds = passed, skipped, failed, seconds
        self.skips = Counter()   # reason -> cases
        self.where = {}          # reason -> the test functions it comes from
        self.failures = []
        self.note = ""

    @property
    def cases(self):
        return self.passed + self.skipped + self.failed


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


def skip_key(case, reason):
    """A reason as it groups: without a leading "<the case's parameters>: "."""
    if case.endswith("]") and "[" in case:
        params = case[case.index("[") + 1:-1]
        if reason.startswith(params + ": "):
            reason = reason[len(params) + 2:]
    return reason


def pytest_row(data):
    row = Row(data["suite"], "pytest", data["passed"], data["skipped"], data["failed"], data["seconds"])
    for s in data["skips"]:
        key = skip_key(s["case"], s["reason"])
        row.skips[key] += 1
        row.where.setdefault(key, set()).add(s["case"].split("[")[0])
    row.failures = data["failures"]
    return row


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
                row.skipped += 1
                reason = reasons.get(full) or f"{t.get('file')}:{t.get('line')}"
                row.skips[reason] += 1
                row.where.setdefault(reason, set()).add(full)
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
    for path in sorted((testing / "pytest").glob("*.json")):
        rows.append(pytest_row(json.loads(path.read_text(encoding="utf-8"))))
    for path in sorted((testing / "gtest").glob("*.json")):
        rows.append(gtest_row(path.stem, json.loads(path.read_text(encoding="utf-8")), reasons))
    for row in rows:
        if ran.pop(row.name, (None,))[0] == "failed" and row.failed == 0:
            # it ended badly beyond its cases: a crash, a time-out, an error in set-up
            row.failed += 1
            row.note = "the test failed beyond its cases: see Testing/Temporary/LastTest.log"
    groups = {}
    for name, (outcome, seconds, message) in ran.items():
        if "." in name:
            group = "unit tests"  # natively each is a test of its own: Suite.Name
        elif name.startswith("fuzz_regressions_"):
            group = "fuzz regressions"
        else:
            group = name  # a suite that left no counts: it ended before it could write them
        row = groups.get(group)
        if row is None:
            row = groups[group] = Row(group, "ctest")
            order.setdefault(group, order[name])
        setattr(row, outcome, getattr(row, outcome) + 1)
        row.seconds += seconds
        if outcome == "failed":
            row.failures.append(name)
        elif outcome == "skipped":
            reason = reasons.get(name) or message or "skipped"
            row.skips[reason] += 1
            row.where.setdefault(reason, set()).add(name)
    rows += groups.values()
    return sorted(rows, key=lambda r: order.get(r.name, len(order)))


def minutes(seconds):
    s = int(round(seconds))
    return f"{s // 60}:{s % 60:02d}"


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
            if r.failures:
                bad = True
                shown = r.failures[:20]
                print(f"  failed in {r.name}: " + ", ".join(shown) + (" ..." if len(r.failures) > 20 else ""))
            elif r.failed:
                bad = True
            if r.skips:
                print(f"  skipped in {r.name}:")
                for reason, n in r.skips.most_common():
                    where = sorted(r.where[reason])
                    place = ", ".join(where[:3]) + (", ..." if len(where) > 3 else "")
                    print(f"    {n:4d}  {reason}  [{place}]")
        print()
    if a.keyword and pytest_cases == 0:
        print(f"no case matches -k {a.keyword!r}")
        bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
