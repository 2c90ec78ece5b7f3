"""Fleets of register records for the end-to-end tests of fiskarium-report, and a way to
run the report in either build (natively, or the Windows program under Wine)."""
import json
import os
import subprocess
from pathlib import Path

TODAY = "2025-06-10"


def record(serial, hostname, current_time="2025-06-10 08:00:00", fn_end="2026-05-01 00:00:00",
           licenses="Подписка до 4 квартала 2027 года", **keys):
    """A register record as the collector writes it (four-space indentation, keys sorted,
    <, > and & escaped)."""
    r = {"INN": "7700000000", "RNM": "0000000001012345", "address": "г. Москва, ул. Тверская, д. 1",
         "attribute_excise": True, "attribute_marked": True, "bootVersion": "2023-01-10",
         "current_time": current_time, "dateTime_end": fn_end, "datetime_reg": "2024-03-05 14:07:09",
         "ffdVersion": "120", "fnExecution": "fn-2", "fn_serial": "99990789" + serial[-8:], "hostname": hostname,
         "installed_driver": "5.17.0.1000", "licenses": licenses, "modelName": "ШТРИХ-М-01Ф",
         "ofdName": "ООО Такском", "organizationName": "ООО Ромашка", "serialNumber": serial,
         "v_time": current_time}
    r.update(keys)
    text = json.dumps(dict(sorted(r.items())), ensure_ascii=False, indent=4)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def text(data):
    """What the report wrote on a stream, as text (always UTF-8)."""
    return data.decode("utf-8")


def put(path, text):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def make_fleet(root):
    """Four workstations, one with a Cyrillic name: registers of every status, a register
    that moved between two workstations, a donor file and a damaged record. Returns
    {serial: expected status}."""
    root = Path(root)
    put(root / "WS-01" / "date" / "0012345678.json", record("0012345678", "WS-01"))
    put(root / "WS-01" / "date" / "workstation.json", json.dumps({"hostname": "WS-01"}))
    put(root / "WS-02" / "date" / "0087654321.json",
        record("0087654321", "WS-02", fn_end="2025-06-30 00:00:00", organizationName="ИП Иванов И. И."))
    put(root / "Касса-3" / "date" / "0055500555.json",
        record("0055500555", "Касса-3", fn_end="2025-06-07 00:00:00", organizationName='ООО "Ёлка" & сыновья'))
    # moved from WS-01 to WS-04: the newer record is current
    put(root / "WS-01" / "date" / "0000777777.json", record("0000777777", "WS-01", current_time="2025-05-02 09:00:00"))
    put(root / "WS-04" / "date" / "0000777777.json", record("0000777777", "WS-04", current_time="2025-06-09 09:00:00"))
    put(root / "WS-04" / "date" / "0000000001.json", '{"serialNumber": "0000000001", "hostname": ')
    return {"0012345678": "ok", "0087654321": "warning", "0055500555": "critical", "0000777777": "warning"}


class ReportProgram:
    """fiskarium-report of one flavour, run in a working directory with relative paths."""

    def __init__(self, flavour, build_dir, wine=None):
        self.flavour = flavour
        self.wine = wine
        self.exe = Path(build_dir) / ("fiskarium-report" if flavour == "native" else "fiskarium-report.exe")
        self.sep = "/" if flavour == "native" else "\\"

    def path(self, *parts):
        return self.sep.join(parts)

    def run(self, args, cwd, timeout=120, wrapper=()):
        """The program with these arguments in cwd; `wrapper` (setpriv ... --) starts it."""
        if self.flavour == "native":
            p = subprocess.run([*wrapper, str(self.exe), *args], cwd=cwd, capture_output=True, timeout=timeout,
                               stdin=subprocess.DEVNULL)
            return p
        # Wine takes the arguments through the locale's character set
        return self.wine.run([self.exe, *args], cwd=cwd, timeout=timeout, env={"LANG": "C.UTF-8"}, wrapper=wrapper)
