"""drvemu.dll registered in a Wine prefix and used through real COM: the DLL's own counts,
its registration and removal, the driver object step by step, and the collector's own
register access (shtrih::New) over TCP and a serial port, against simulated registers."""
import json
import subprocess

import pytest

from bench import Bench, full_register, read_journal, refused_puts, serial_register, tcp_register, wine_session


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture(scope="module")
def wine(flavour, build_dir):
    with wine_session(flavour, build_dir) as session:
        session.no_driver(winpath(build_dir / "drvemu.dll"))
        yield session


@pytest.fixture(scope="module")
def dll(build_dir):
    return winpath(build_dir / "drvemu.dll")


@pytest.fixture(scope="module")
def comcheck(build_dir):
    return build_dir / "comcheck.exe"


TCP = "127.0.0.21:7778"
FAULTY = "127.0.0.22:7778"
# Values with blanks around them, where the collector trims.
SERIAL_REGISTER = full_register(serial=" 0087654321 ", inn=" 7700000001 ", fn_implementation=" fn-2 ",
                                work_mode=15, work_mode_ex=2, license_text="FFFFFF01", ffd_code=" 2 ",
                                registered=("2023-11-30", "9:05:07"))


@pytest.fixture(scope="module")
def registers(tmp_path_factory, wine):
    d = tmp_path_factory.mktemp("bench")
    bench = Bench([
        tcp_register(TCP, **full_register()),
        serial_register(d / "ttyS3", bauds=[4800], **SERIAL_REGISTER),
        tcp_register(FAULTY, faults={"ReadFeatureLicenses": "call-fails", "GetDeviceMetrics": "unknown",
                                     "FNGetSerial": {"code": 126, "description": "Нет ФН"}},
                     read_faults=["ECRSoftDate"]),
    ], d)
    with bench:
        wine.ports({3: d / "ttyS3"})
        yield d


@pytest.fixture
def registered(wine, dll):
    r = wine.run(["regsvr32", "/s", dll])
    assert r.returncode == 0, r.stderr
    yield
    r = wine.run(["regsvr32", "/s", "/u", dll])
    assert r.returncode == 0, r.stderr


def checks_passed(result):
    out = result.stdout.decode(errors="replace")
    assert result.returncode == 0 and "FAIL" not in out and "ok " in out, out + result.stderr.decode(errors="replace")


def raw(wine, comcheck, steps, journal=None):
    env = {"DRVEMU_JOURNAL": winpath(journal)} if journal else {}
    r = wine.run([comcheck, "raw", *steps], env=env)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    return [json.loads(line) for line in r.stdout.decode().splitlines()]


def classes(wine, tmp_path):
    """Both places where classes are registered, exported (None: the key is absent, as
    HKCU\\Software\\Classes is in a new prefix)."""
    out = {}
    for key in (r"HKCU\Software\Classes", r"HKLM\Software\Classes"):
        if wine.run(["reg", "query", key]).returncode != 0:
            out[key] = None
            continue
        f = tmp_path / (key.replace("\\", "_") + ".reg")
        wine.run(["reg", "export", key, winpath(f), "/y"], check=True)
        out[key] = f.read_bytes()
    return out


def test_dll_counts_objects_and_locks_across_apartments(wine, comcheck, dll):
    checks_passed(wine.run([comcheck, "unload", dll]))


def test_regsvr32_adds_the_class_and_u_removes_exactly_that(wine, comcheck, dll, tmp_path):
    (tmp_path / "before").mkdir()
    before = classes(wine, tmp_path / "before")
    r = wine.run(["regsvr32", "/s", dll])
    assert r.returncode == 0, r.stderr
    found = None
    for root in (r"HKCU\Software\Classes", r"HKLM\Software\Classes"):
        q = wine.run(["reg", "query", root + r"\AddIn.DrvFR\CLSID"])
        if q.returncode == 0:
            found = root
            clsid = q.stdout.decode().split()[-1]
    assert found, "AddIn.DrvFR is registered nowhere"
    server = wine.run(["reg", "query", rf"{found}\CLSID\{clsid}\InprocServer32"], check=True).stdout.decode()
    assert dll in server
    assert "ThreadingModel" in server and "Apartment" in server
    journal = tmp_path / "journal.jsonl"
    checks_passed(wine.run([comcheck, "strict"], env={"DRVEMU_JOURNAL": winpath(journal)}))
    reasons = [e["reason"] for e in refused_puts(read_journal(journal))]
    assert len(reasons) == 4 and "no named DISPID_PROPERTYPUT argument" in reasons, reasons
    r = wine.run(["regsvr32", "/s", "/u", dll])
    assert r.returncode == 0, r.stderr
    (tmp_path / "after").mkdir()
    assert classes(wine, tmp_path / "after") == before


def expected_info(values, version):
    a, t = values["answers"], values["tables"]
    code = int(t["17.1.17"].strip())
    reg_date, reg_time = a["FNGetFiscalizationResult"]["Date"]["date"], a["FNGetFiscalizationResult"]["Time"]
    h, m, s = (int(x) for x in reg_time.split(":"))
    licenses = {"FFFF0100": "Подписка до 1 квартала 2024 года", "FFFFFF01": "Подписка до 1 квартала 2026 года"}
    info = {
        "modelName": a["GetDeviceMetrics"]["UDescription"],
        "serialNumber": t["18.1.1"].strip(),
        "RNM": a["FNGetFiscalizationResult"]["KKTRegistrationNumber"],
        "organizationName": t["18.1.7"].strip(),
        "address": t["18.1.9"].strip(),
        "INN": a["FNGetFiscalizationResult"]["INN"].strip(),
        "fn_serial": a["FNGetSerial"]["SerialNumber"],
        "datetime_reg": f"{reg_date} {h:02}:{m:02}:{s:02}",
        "dateTime_end": a["FNGetExpirationTime"]["Date"]["date"],
        "ofdName": t["18.1.10"].strip(),
        "bootVersion": a["GetECRStatus"]["ECRSoftDate"]["date"],
        "ffdVersion": {2: "105", 4: "120"}[code],
        "fnExecution": a["FNGetImplementation"]["FNImplementation"].strip(),
        "installed_driver": version,
        "attribute_excise": bool(a["GetECRStatus"]["WorkModeEx"] & 1),
        "attribute_marked": bool(a["GetECRStatus"]["WorkMode"] & 16),
        "licenses": licenses[a["ReadFeatureLicenses"]["License"]],
    }
    return info


def test_the_collectors_register_access_over_tcp_and_serial(wine, comcheck, registers, registered, tmp_path):
    steps = raw(wine, comcheck, ["new"] + [f"get:{p}" for p in
                                           ("DriverMajorVersion", "DriverMinorVersion", "DriverRelease", "DriverBuild")])
    version = ".".join(str(s["value"]) for s in steps[1:])
    host, port = TCP.split(":")
    cases = [
        (["tcp", host, port], full_register()),
        (["serial", "COM3", "3", "1"], SERIAL_REGISTER),
    ]
    for args, values in cases:
        journal = tmp_path / f"journal-{args[0]}.jsonl"
        r = wine.run([comcheck, "collect", *args], env={"DRVEMU_JOURNAL": winpath(journal)})
        assert r.returncode == 0, r.stderr.decode(errors="replace")
        out = json.loads(r.stdout.decode())
        assert out["connect"] == "" and out["collect"] == "", out
        assert out["info"] == expected_info(values, version)
        events = read_journal(journal)
        assert refused_puts(events) == [], "the collector's puts are all well-formed"
        assert [e["event"] for e in events if e["event"] in ("create", "connect", "disconnect", "release")] == [
            "create", "connect", "disconnect", "release"]
        connect = next(e for e in events if e["event"] == "connect")
        assert connect["result"] == 0 and connect["timeout_ms"] is None
        if args[0] == "tcp":
            assert (connect["ip_address"], connect["tcp_port"], connect["use_ip_address"]) == (host, int(port), True)
        else:
            assert (connect["com_number"], connect["baud_rate"]) == (3, 1)
        for e in events:  # never the password
            assert not any("password" in k.lower() for k in e), e
            assert not any(v == 47 for k, v in e.items() if k not in ("pid", "object")), e


def test_a_register_that_does_not_answer_at_the_speed_fails_the_connection(wine, comcheck, registers, registered):
    r = wine.run([comcheck, "collect", "serial", "COM3", "3", "6"])
    out = json.loads(r.stdout.decode())
    assert out["info"] is None
    assert out["connect"].startswith("driver error on connect: ошибка драйвера: [-2] "), out


def test_the_object_step_by_step(wine, comcheck, registers, registered, tmp_path):
    host, port = FAULTY.split(":")
    tcp = ["put:ConnectionType=I4:6", "put:Password=I4:47", f"put:IPAddress=BSTR:{host}", f"put:TCPPort=I4:{port}",
           "put:UseIPAddress=BOOL:-1"]
    serial = ["put:ConnectionType=I4:0", "put:Password=I4:47", "put:ComNumber=I4:3", "put:Timeout=I8:300"]
    steps = (["new"] + tcp + ["call:Connect", "get:ResultCode", "call:GetECRStatus", "call:ReadFeatureLicenses",
                              "get:ResultCode", "call:GetDeviceMetrics", "get:ECRSoftDate", "call:FNGetSerial",
                              "get:ResultCode", "get:ResultCodeDescription", "release"]
             + ["new"] + serial + ["put:BaudRate=I4:6", "call:Connect", "get:ResultCode",
                                   "put:BaudRate=I4:1", "call:Connect", "get:ResultCode"]
             + ["new"] + serial + ["put:BaudRate=I4:1", "call:Connect", "get:ResultCode", "release", "release"]
             + ["new"] + serial + ["put:BaudRate=I4:1", "call:Connect", "get:ResultCode"])
    out = {}
    for i, s in enumerate(raw(wine, comcheck, steps, tmp_path / "journal.jsonl")):
        out.setdefault(s["step"], []).append(s)
    DISP_E_EXCEPTION, DISP_E_UNKNOWNNAME = -2147352567, -2147352570
    codes = [s["value"] for s in out["get:ResultCode"]]
    # TCP: connected; the failed call leaves the result code; the register's own code
    assert codes[0:2] == [0, 0]
    assert out["call:ReadFeatureLicenses"][0]["hr"] == DISP_E_EXCEPTION
    assert out["call:ReadFeatureLicenses"][0]["description"] == "Сбой вызова метода ReadFeatureLicenses"
    assert out["call:GetDeviceMetrics"][0]["hr"] == DISP_E_UNKNOWNNAME
    assert out["get:ECRSoftDate"][0]["hr"] == DISP_E_EXCEPTION
    assert codes[2] == 126 and out["get:ResultCodeDescription"][0]["value"] == "Нет ФН"
    # serial: silence at 115200, an answer at 4800; a second object finds the port busy
    # until the first is released, without Disconnect
    assert codes[3:] == [-2, 0, -4, 0]
    assert refused_puts(read_journal(tmp_path / "journal.jsonl")) == []
