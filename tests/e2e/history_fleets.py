"""A fleet that changes over four days as fleets do (an FN replaced, a register moved,
one re-registered, a workstation gone and back), and the history's events it gives:
the history's end-to-end tests and the page's browser test run the real report over it."""
from report_fleet import put, record


def day(n):
    return f"2025-06-{10 + n:02d}"


# The fleet of each day: workstation -> [(serial, keys)]. Every record's data is of its
# day, except E's, which stopped on 1 May.
A_OLD_FN, A_NEW_FN = "9999078900000001", "9999078900000011"
FLEETS = [
    {"WS-01": [("0000000001", {"fn_serial": A_OLD_FN, "fn_end": "2025-08-01 00:00:00"})],
     "WS-02": [("0000000002", {})], "WS-03": [("0000000003", {})], "WS-04": [("0000000004", {})],
     "WS-05": [("0000000005", {"current_time": "2025-05-01 08:00:00"})]},
    # A's FN replaced, B moved to WS-06 (named in other letters later), C re-registered
    {"WS-01": [("0000000001", {"fn_serial": A_NEW_FN, "fn_end": "2026-08-11 00:00:00"})],
     "WS-06": [("0000000002", {})], "WS-03": [("0000000003", {"RNM": "0000000002012345"})],
     "WS-04": [("0000000004", {})], "WS-05": [("0000000005", {"current_time": "2025-05-01 08:00:00"})]},
    # WS-04 gone with D; B's workstation named in small letters: no move
    {"WS-01": [("0000000001", {"fn_serial": A_NEW_FN, "fn_end": "2026-08-11 00:00:00"})],
     "ws-06": [("0000000002", {})], "WS-03": [("0000000003", {"RNM": "0000000002012345"})],
     "WS-05": [("0000000005", {"current_time": "2025-05-01 08:00:00"})]},
    # WS-04 back
    {"WS-01": [("0000000001", {"fn_serial": A_NEW_FN, "fn_end": "2026-08-11 00:00:00"})],
     "ws-06": [("0000000002", {})], "WS-03": [("0000000003", {"RNM": "0000000002012345"})],
     "WS-04": [("0000000004", {})], "WS-05": [("0000000005", {"current_time": "2025-05-01 08:00:00"})]},
]

EXPECTED_EVENTS = [
    (day(0), "0000000001", "WS-01", "new", "", "WS-01"),
    (day(0), "0000000002", "WS-02", "new", "", "WS-02"),
    (day(0), "0000000003", "WS-03", "new", "", "WS-03"),
    (day(0), "0000000004", "WS-04", "new", "", "WS-04"),
    (day(0), "0000000005", "WS-05", "new", "", "WS-05"),
    (day(1), "0000000001", "WS-01", "fn_replaced", A_OLD_FN, A_NEW_FN),
    (day(1), "0000000002", "WS-06", "moved", "WS-02", "WS-06"),
    (day(1), "0000000003", "WS-03", "reregistered", "0000000001012345", "0000000002012345"),
    (day(2), "0000000004", "WS-04", "gone", "WS-04", ""),
    (day(3), "0000000004", "WS-04", "back", "", "WS-04"),
]


def lay_out(fleet_dir, n):
    """The fleet of day n in fleet_dir, in place of the day before's."""
    for old in fleet_dir.glob("*/date/*.json"):
        old.unlink()
    for host, registers in FLEETS[n].items():
        for serial, keys in registers:
            keys = dict(keys)
            keys.setdefault("current_time", f"{day(n)} 08:00:00")
            put(fleet_dir / host / "date" / f"{serial}.json", record(serial, host, **keys))
