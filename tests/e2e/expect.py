"""What a run of the collector must leave behind, worked out from a scenario's inputs:
the JSON writer of connect.json and the register records, a register's record from its
bench answers, and a matcher for log messages (exact texts, with unordered stretches
where tasks run side by side)."""
import datetime
import math
import re
from collections import Counter
from decimal import Decimal
from pathlib import Path
from zoneinfo import ZoneInfo

ROOT = Path(__file__).resolve().parents[2]

# ---------------------------------------------------------------------------------------
# JSON text as the collector writes it: four blanks a level, keys of generic objects in
# ascending byte order, <, > and & (and U+2028/U+2029) escaped, no final line break.


class Entry(dict):
    """An object written with its keys in their own order (an entry of the "shtrih" list)."""


def _quote(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif code < 0x20 or ch in "<>&\u2028\u2029":
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def _number(x):
    """The shortest digits that read back as the same double, plain from 1e-6 to below
    1e21, else with an exponent without leading zeros."""
    x = float(x)
    if x == 0:
        return "-0" if math.copysign(1, x) < 0 else "0"
    if 1e-6 <= abs(x) < 1e21:
        return format(Decimal(repr(x)).normalize(), "f")
    mantissa, exponent = repr(x).split("e")
    return f"{mantissa}e{'+' if int(exponent) > 0 else '-'}{abs(int(exponent))}"


def dump(value, level=0):
    pad = "    " * (level + 1)
    end = "    " * level
    if isinstance(value, dict):
        if not value:
            return "{}"
        keys = list(value) if isinstance(value, Entry) else sorted(value, key=lambda k: k.encode("utf-8"))
        items = [f"{pad}{_quote(k)}: {dump(value[k], level + 1)}" for k in keys]
        return "{\n" + ",\n".join(items) + "\n" + end + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        return "[\n" + ",\n".join(pad + dump(v, level + 1) for v in value) + "\n" + end + "]"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, str):
        return _quote(value)
    return _number(value)


def dump_bytes(value):
    return dump(value).encode("utf-8")


# ---------------------------------------------------------------------------------------
# Connection list entries.

SPEEDS = {4800: 1, 9600: 2, 19200: 3, 38400: 4, 57600: 5, 115200: 6}


def serial_entry(port, speed):
    return Entry(type_connect=0, com_port=port, com_baudrate=str(speed), ip="", ip_port="")


def tcp_entry(ip, port=7778):
    return Entry(type_connect=6, com_port="", com_baudrate="", ip=ip, ip_port=str(port))


def serial_config(port, speed):
    """The polling line's record of a serial register."""
    return f"{{ConnectionType:0 IPAddress: TCPPort:0 ComName:{port} ComNumber:{int(port[3:])} BaudRate:{SPEEDS[speed]}}}"


def tcp_config(ip, port=7778):
    return f"{{ConnectionType:6 IPAddress:{ip} TCPPort:{port} ComName: ComNumber:0 BaudRate:0}}"


# ---------------------------------------------------------------------------------------
# A register's record, from what its bench entry answers.

WHITE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
         "\u2028\u2029\u202f\u205f\u3000")


def trim(text):
    return text.strip(WHITE)


def emulator_version():
    """The driver version the emulator reports, from its header."""
    text = (ROOT / "emu" / "driver_object.h").read_text(encoding="utf-8")
    m = re.search(r"kVersion\{(\d+), (\d+), (\d+), (\d+)\}", text)
    return ".".join(m.groups())


def subscription(licence):
    """The subscription term a licence text reads as: the bitmap pattern with the most
    low bits set that occurs in it, n bits meaning the n-th quarter from 2020 on."""
    if not licence:
        return ""
    text = licence.upper()
    for n in range(32, 0, -1):
        width = 2 if n <= 16 else 4
        pattern = "".join(f"{b:02X}" for b in ((1 << n) - 1).to_bytes(width, "little"))
        if pattern in text:
            return f"Подписка до {(n - 1) % 4 + 1} квартала {2020 + (n - 1) // 4} года"
    return ""


def ffd_version(text):
    if text is None:
        return "не определена"
    m = re.fullmatch(r"[+-]?\d+", trim(text))
    code = max(-2**31, min(2**31 - 1, int(m.group()))) if m else 0
    return {2: "105", 4: "120"}.get(code, f"неизвестный код ({code})")


def registration_time(date_text, time_text, zone):
    """The registration date and time as printed: the date of "Date", the clock time of
    "Time" (00:00:00 unless exactly H:MM:SS with an optional fraction), in the local zone:
    a time inside a daylight-saving gap moves forward by the gap."""
    day = datetime.date.fromisoformat(date_text[:10])
    m = re.fullmatch(r"(\d{1,2}):(\d{2}):(\d{2})(?:[.,]\d+)?", time_text or "")
    clock = (0, 0, 0)
    if m and int(m[1]) < 24 and int(m[2]) < 60 and int(m[3]) < 60:
        clock = (int(m[1]), int(m[2]), int(m[3]))
    local = datetime.datetime(day.year, day.month, day.day, *clock)
    if zone:
        tz = ZoneInfo(zone)
        local = local.replace(tzinfo=tz).astimezone(datetime.timezone.utc).astimezone(tz)
    return local.strftime("%Y-%m-%d %H:%M:%S")


ZERO_DATE = {"date": "1899-12-30 00:00:00"}  # OLE Automation day 0: an unset date property


def fiscal_values(register, zone=None):
    """The record's keys that come from the register: texts (possibly empty) and the two
    attributes, read the way the collector reads them, from the emulator's properties. A
    property keeps the value the last successful method gave it (an unset one reads as
    the empty text, 0 or day 0); a method whose result the collection tolerates failing
    leaves the properties as they were."""
    faults = register.get("faults", {})
    unreadable = set(register.get("read_faults", []))
    answers = register.get("answers", {})
    tables = {} if "ReadTable" in faults else register.get("tables", {})
    bag = {}

    def call(method):
        if method not in faults:
            bag.update(answers.get(method, {}))

    def read(prop, zero):
        return zero if prop in unreadable else bag.get(prop, zero)

    def text(prop):
        v = read(prop, "")
        return v if isinstance(v, str) else ""

    def date(prop):
        v = None if prop in unreadable else bag.get(prop, ZERO_DATE)
        return v["date"] if isinstance(v, dict) and "date" in v else None

    def date_time(d):
        return (d + (" 00:00:00" if len(d) == 10 else "")) if d else ""

    def table(key):
        v = tables.get(key)
        return trim(v) if isinstance(v, str) else ""

    v = {"installed_driver": emulator_version()}
    call("GetDeviceMetrics")
    v["modelName"] = text("UDescription")
    call("GetECRStatus")
    soft = date("ECRSoftDate")
    v["bootVersion"] = soft[:10] if soft else ""
    licence = ""
    if "ReadFeatureLicenses" not in faults:
        call("ReadFeatureLicenses")
        licence = text("License")
    v["licenses"] = subscription(licence)
    call("FNGetFiscalizationResult")
    v["RNM"] = text("KKTRegistrationNumber")
    v["INN"] = trim(text("INN"))
    reg_date = date("Date")
    v["datetime_reg"] = registration_time(reg_date, text("Time"), zone) if reg_date else ""
    v["attribute_marked"] = bool(read("WorkMode", 0) & 16)
    v["attribute_excise"] = bool(read("WorkModeEx", 0) & 1)
    call("FNGetSerial")
    v["fn_serial"] = text("SerialNumber")
    call("FNGetExpirationTime")
    v["dateTime_end"] = date_time(date("Date"))
    call("FNGetImplementation")
    v["fnExecution"] = trim(text("FNImplementation"))
    v["serialNumber"] = table("18.1.1")
    v["organizationName"] = table("18.1.7")
    v["ofdName"] = table("18.1.10")
    v["address"] = table("18.1.9")
    ffd = tables.get("17.1.17")
    v["ffdVersion"] = ffd_version(ffd if isinstance(ffd, str) else None)
    return v


TIME_MARK = "\x00time\x00"
TIME_FORM = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")


def record(register, workstation, zone=None):
    """The register record as a JSON value, "current_time" and "v_time" as TIME_MARK."""
    merged = dict(workstation)
    for key, value in fiscal_values(register, zone).items():
        if value != "":
            merged[key] = value
    merged["current_time"] = merged["v_time"] = TIME_MARK
    return merged


def with_times_marked(data):
    """A written record with its two time values replaced by TIME_MARK, after checking
    that they have the form and are equal."""
    import json
    value = json.loads(data.decode("utf-8"))
    assert isinstance(value, dict), data
    times = {value.get("current_time"), value.get("v_time")}
    assert len(times) == 1 and TIME_FORM.fullmatch(times.pop() or ""), data
    text = data.decode("utf-8")
    for key in ("current_time", "v_time"):
        text = re.sub(r'("' + key + r'": )"[^"]*"', lambda m: m.group(1) + dump(TIME_MARK), text, count=1)
    return text.encode("utf-8")


# ---------------------------------------------------------------------------------------
# Log messages.


class Pattern:
    """A message of a given form (a whole-text regular expression): for the texts of the
    system's and the parser's errors, whose wording is the platform's."""

    def __init__(self, regex):
        self.regex = re.compile(regex, re.S)

    def matches(self, message):
        return self.regex.fullmatch(message) is not None

    def __repr__(self):
        return f"Pattern({self.regex.pattern!r})"


class AnyOrder:
    """A stretch of messages written by tasks side by side: the same messages in any
    order, except that each chain's messages keep their order."""

    def __init__(self, messages, chains=()):
        self.messages = list(messages)
        self.chains = [list(c) for c in chains]

    def __repr__(self):
        return f"AnyOrder({self.messages!r})"


def _one(want, got):
    return want.matches(got) if isinstance(want, Pattern) else want == got


def match_log(actual, expected):
    """None when the messages match; otherwise a text saying where they part."""
    i = 0
    for n, want in enumerate(expected):
        if isinstance(want, AnyOrder):
            part = actual[i:i + len(want.messages)]
            exact = Counter(m for m in want.messages if isinstance(m, str))
            if len(part) != len(want.messages):
                return f"expected {len(want.messages)} unordered messages at {i}, got {part!r}"
            left = Counter(part)
            left.subtract(exact)
            if any(v < 0 for v in left.values()):
                return f"unordered stretch at {i}: {part!r} is not {want.messages!r}"
            rest = list(left.elements())
            for p in (m for m in want.messages if isinstance(m, Pattern)):
                hit = next((m for m in rest if p.matches(m)), None)
                if hit is None:
                    return f"unordered stretch at {i}: nothing matches {p!r} in {part!r}"
                rest.remove(hit)
            for chain in want.chains:
                where = [part.index(m) for m in chain]
                if where != sorted(where):
                    return f"unordered stretch at {i}: {chain!r} out of order in {part!r}"
            i += len(part)
            continue
        if i >= len(actual):
            return f"message {i}: expected {want!r}, the log ended"
        if not _one(want, actual[i]):
            return f"message {i}: expected {want!r}, got {actual[i]!r}"
        i += 1
    if i != len(actual):
        return f"unexpected messages from {i} on: {actual[i:]!r}"
    return None


UPDATE_LINES = ["Текущая версия: {version}. Проверка обновлений по адресу: {url}",
                "Функционал автообновления пока не реализован."]


def without_update_lines(messages, version, url):
    """The messages without the update check's lines, which may fall anywhere (or be cut
    off when the run ends first); those that came must be its first ones, in order."""
    lines = [UPDATE_LINES[0].format(version=version, url=url), UPDATE_LINES[1]]
    seen = [m for m in messages if m in lines]
    assert seen == lines[:len(seen)], f"update check lines out of order: {seen!r}"
    return [m for m in messages if m not in lines]
