"""A hostile fleet for fiskarium-report: records with markup and script in every text,
spreadsheet formula starters, huge numbers, values of the wrong types, deep nesting, a
2 MB file, bytes that are not UTF-8, links and link loops, and what the report must say
about each. The unreadable folder and the missing directory are the tests' part (how a
folder is closed depends on the side).

    make_hostile_fleet(root, links=True) -> Expected

`links`: make the symbolic links, the loop and a pipe (Linux only: the Windows program
under Wine sees them too, but the tests of links belong to the Linux side)."""
import json
import os
from dataclasses import dataclass, field
from pathlib import Path

from report_fleet import put, record

# Markup and script for every text a record holds: each would run or load something if
# it reached a page unescaped, or a spreadsheet as a formula.
SCRIPT = [
    "</script><script>window.pwned = 'script'</script>",
    "<img src=x onerror=\"window.pwned = 'img'\">",
    "\"><svg onload=\"window.pwned = 'svg'\">'",
    "</td></tr></table><style>body { display: none }</style>",
    "<a href=\"javascript:window.pwned = 'link'\">ссылка</a>",
    "<iframe src=\"https://example.invalid/\"></iframe>",
    "<link rel=stylesheet href=\"https://example.invalid/x.css\">",
    "]]><!-- --><base href=\"https://example.invalid/\">",
    "{{7*7}} ${7*7} <%= 7*7 %>",
    "\u2028\u2029\u0000\u001b[31m\r\n\t",
]
FORMULAS = ["=HYPERLINK(\"https://example.invalid\";\"жми\")", "+7 (900) 000-00-00", "-1+1", "@SUM(A1:A9)",
            "\t=1+1", "\r=1+1", "=cmd|' /C calc'!A0"]
TEXT_KEYS = ["modelName", "RNM", "INN", "organizationName", "address", "fn_serial", "ffdVersion", "bootVersion",
             "installed_driver", "ofdName", "fnExecution", "datetime_reg"]


@dataclass
class Expected:
    registers: set = field(default_factory=set)        # serial numbers the report lists
    problems: dict = field(default_factory=dict)       # relative path -> problem kind
    texts: list = field(default_factory=list)          # hostile texts that must reach the page as text


def deep(depth):
    """A value nested `depth` levels (arrays, an object in the middle)."""
    half = depth // 2
    return "[" * half + "{\"k\": " + "[" * (depth - half - 1) + "1" + "]" * (depth - half - 1) + "}" + "]" * half


def make_hostile_fleet(root, links=True):
    root = Path(root)
    e = Expected()

    def rec(rel, serial, host, problem=None, text=None, raw=None, **keys):
        path = root / rel
        if raw is not None:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(raw)
        else:
            put(path, text if text is not None else record(serial, host, **keys))
        if serial is not None:
            e.registers.add(serial)
        if problem:
            e.problems[rel] = problem

    # markup and script in every text, one payload per key and register
    for i, payload in enumerate(SCRIPT):
        serial = f"00700000{i:02}"
        keys = {k: payload for k in TEXT_KEYS}
        rec(f"WS-HTML/date/{serial}.json", serial, payload, **keys,
            licenses=payload, fn_end=payload, current_time="2025-06-10 08:00:00")
        e.texts.append(payload)
    # a register whose serial number itself is markup (its file name is digits)
    rec("WS-HTML/date/0070009999.json", SCRIPT[0], "WS-HTML", current_time="2025-06-10 08:00:00")
    # formula starters
    for i, f in enumerate(FORMULAS):
        serial = f"00710000{i:02}"
        rec(f"WS-CALC/date/{serial}.json", serial, f, organizationName=f, address=f, RNM=f, modelName=f)
    # huge numbers and values of the wrong types: the texts read as empty, the record counts
    rec("WS-TYPES/date/0072000001.json", "0072000001", None, problem="not_copyable",
        text='{"serialNumber": "0072000001", "hostname": "WS-TYPES", "a": 1e400, "b": -1e400, '
             '"c": 123456789012345678901234567890, "d": 1e308, "e": -0, "f": 1E-400, '
             '"current_time": "2025-06-10 08:00:00", "dateTime_end": "2026-01-01 00:00:00"}')
    rec("WS-TYPES/date/0072000002.json", "0072000002", None,
        text='{"serialNumber": "0072000002", "hostname": 5, "modelName": null, "RNM": ["1"], "INN": {"x": 1}, '
             '"dateTime_end": ["2026-01-01"], "current_time": {"t": "2025-06-10"}, "licenses": 77, '
             '"c": 123456789012345678901234567890, "n": 1e308}')
    rec("WS-TYPES/date/0072000003.json", None, None, problem="no_serial_number",
        text='{"serialNumber": 72000003, "hostname": "WS-TYPES"}')
    rec("WS-TYPES/date/0072000004.json", None, None, problem="not_object", text='["0072000004"]')
    rec("WS-TYPES/date/0072000005.json", None, None, problem="not_json", text='{"serialNumber": "0072000005",')
    rec("WS-TYPES/date/0072000006.json", None, None, problem="empty", text="")
    rec("WS-TYPES/date/0072000007.json", None, None, problem="not_json",
        raw=b"\xef\xbb\xbf" + record("0072000007", "WS-TYPES").encode())
    # deep nesting: kept as a register, not copied
    for depth in (300, 9990):
        serial = f"007300{depth:04}"
        rec(f"WS-DEEP/date/{serial}.json", serial, None, problem="too_deep",
            text=f'{{"serialNumber": "{serial}", "hostname": "WS-DEEP", "x": {deep(depth - 1)}}}')
    rec("WS-DEEP/date/0073020000.json", None, None, problem="not_json",
        text='{"serialNumber": "0073020000", "x": ' + "[" * 20000 + "]" * 20000 + "}")
    # a 2 MB file
    big = root / "WS-BIG" / "date" / "0074000001.json"
    big.parent.mkdir(parents=True, exist_ok=True)
    with open(big, "w", encoding="utf-8") as f:
        f.write('{"serialNumber": "0074000001", "x": "' + "я" * (1 << 20) + '"}')
    e.problems["WS-BIG/date/0074000001.json"] = "too_large"
    # not UTF-8: a record saved in Windows-1251, and stray bytes
    rec("WS-1251/date/0075000001.json", "0075000001", None, problem="not_utf8",
        raw=record("0075000001", "Касса-1251", organizationName="ООО Ёлка").encode("cp1251"))
    rec("WS-1251/date/0075000002.json", "0075000002", None, problem="not_utf8",
        raw=record("0075000002", "WS-1251").encode() .replace(b"WS-1251", b"WS-\xff\xfe\xc0\x80"))
    if links:
        # a link to a record elsewhere (the same file twice: an equal copy, told as such),
        # a link to a directory (not followed), a loop, a dangling link and a pipe
        # (relative links: a run as another user reaches the fleet only from its working
        # directory)
        folder = root / "WS-LINKS"
        os.makedirs(folder / "date", exist_ok=True)
        os.symlink(os.path.join("..", "..", "WS-CALC", "date", "0071000000.json"), folder / "date" / "0071000000.json")
        os.symlink(os.path.join("..", "WS-HTML"), folder / "to-html")
        os.symlink("..", folder / "loop")
        os.symlink("up", folder / "up")
        os.symlink(os.path.join("..", "nowhere.json"), folder / "date" / "0076000001.json")
        os.mkfifo(folder / "date" / "0076000002.json")
    # an ordinary register that is critical, so that a check over the hostile fleet has
    # something that must never be hidden
    rec("WS-PLAIN/date/0077000001.json", "0077000001", "WS-PLAIN", fn_end="2025-06-01 00:00:00")
    return e


def problem_kinds(data, root_name):
    """{relative path with "/": kind} of registers.json's problems under root_name."""
    out = {}
    for p in data["problems"]:
        rel = p["path"].replace("\\", "/")
        assert rel.startswith(root_name + "/"), rel
        out[rel[len(root_name) + 1:]] = p["kind"]
    return out
