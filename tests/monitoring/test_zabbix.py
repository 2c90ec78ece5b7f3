"""The Zabbix template end to end with Debian's Zabbix 6.0: PostgreSQL with Zabbix's
schema in a private directory, zabbix_server, the frontend's API through PHP's web
server, and zabbix_agentd running the dev build's fiskarium-report as the user parameter
fiskarium.registers[N] over a small fleet. The template is imported through the API
(configuration.import), a host gets it, and discovery runs with the intervals shortened
by host macros; then, through the API: the items of every register with the report's
values, one problem per rule that applies with its severity and none for registers in
order; an FN replaced resolves its problem; a register that vanished is kept, then
removed once the lost-resource period is 0; a fleet directory that cannot be read makes
the master items fail with the reason, and nothing is taken for gone."""
import json
import shutil
import tempfile
import time
from pathlib import Path

import pytest

from conftest import MONITORING, ROOT, need, run
from report_fleet import TODAY, put, record
from services import Services, wait_for

TEMPLATE = MONITORING / "zabbix" / "fiskarium-template.yaml"
AGENT_CONF = MONITORING / "zabbix" / "fiskarium-agent.conf"
TEMPLATE_NAME = "Fiskarium registers"
PARTS = 8
HOSTILE_SERIAL = '12"]).fn,{#SERIAL}'
HOSTILE_HOST = '{#SERIAL}"\\ {$FISK.CRIT.DAYS}'
HIGH, WARNING = 4, 2
PER_REGISTER = ["fiskarium.fn.days", "fiskarium.subscription.days", "fiskarium.data.age", "fiskarium.status",
                "fiskarium.workstation", "fiskarium.model", "fiskarium.organization", "fiskarium.workstations",
                "fiskarium.dates.unknown"]


def make_fleet(root):
    put(root / "WS-01" / "date" / "0012345678.json", record("0012345678", "WS-01"))
    put(root / "Касса-3" / "date" / "0055500555.json",
        record("0055500555", "Касса-3", fn_end="2025-06-07 00:00:00", organizationName='ООО "Ёлка" & сыновья'))
    put(root / "WS-02" / "date" / "0087654321.json", record("0087654321", "WS-02", fn_end="2025-06-30 00:00:00"))
    put(root / "WS-05" / "date" / "0099900999.json",
        record("0099900999", "WS-05", licenses="Подписка до 1 квартала 2025 года"))
    put(root / "WS-01" / "date" / "0000777777.json", record("0000777777", "WS-01", current_time="2025-05-02 09:00:00"))
    put(root / "WS-04" / "date" / "0000777777.json", record("0000777777", "WS-04", current_time="2025-06-09 09:00:00"))
    put(root / "WS-06" / "date" / "0011100111.json", record("0011100111", "WS-06", current_time="2025-05-29 10:00:00"))
    put(root / "WS-07" / "date" / "0022200222.json", record("0022200222", "WS-07", fn_end="скоро"))
    put(root / "WS-08" / "date" / "0000000099.json", record(HOSTILE_SERIAL, HOSTILE_HOST, modelName="a\nb"))
    put(root / "WS-08" / "date" / "0000000001.json", "{")


# (register, the problem's name after "ККТ SERIAL (WORKSTATION): ", severity)
PROBLEMS = {
    ("0055500555", "Касса-3", "срок ФН истекает или истёк", HIGH),
    ("0087654321", "WS-02", "срок ФН скоро истечёт", WARNING),
    ("0099900999", "WS-05", "подписка истекает или истекла", HIGH),
    ("0000777777", "WS-04", "ККТ на нескольких рабочих станциях", WARNING),
    ("0011100111", "WS-06", "нет свежих данных", WARNING),
    ("0022200222", "WS-07", "неизвестна дата окончания срока ФН или время данных", WARNING),
}
FLEET_PROBLEM = ("Есть файлы записей ККТ, которые не удалось использовать", WARNING)


def test_the_template_is_what_its_script_writes():
    """The template is written by scripts/zabbix-template (eight parts of the same rules):
    the file in the tree is its output, not an edit by hand."""
    r = run([ROOT / "scripts" / "zabbix-template", "--check"])
    assert r.returncode == 0, r.stderr


@pytest.fixture(scope="module")
def stack(build_dir, report_exe, say):
    need("zabbix_server", "zabbix_agentd", "php", "psql")
    root = Path(tempfile.mkdtemp(prefix="fisk-zabbix-", dir="/tmp"))
    root.chmod(0o755)  # PostgreSQL runs as user postgres below it
    fleet = root / "fleet"
    make_fleet(fleet)
    try:
        with Services(root / "services") as s:
            started = time.monotonic()
            pg = s.postgres(cache=build_dir / "monitoring-cache")
            server = s.zabbix_server(pg)
            api = s.zabbix_frontend(pg, server)
            # the shipped user parameter, with the paths of this test
            [line] = [x for x in AGENT_CONF.read_text().splitlines() if x.startswith("UserParameter=")]
            key, command = line.removeprefix("UserParameter=").split(",", 1)
            command = command.replace("/opt/fiskarium-report/fiskarium-report", f"{report_exe} --today {TODAY}")
            agent = s.zabbix_agent([(key, command.replace("/srv/fiskarium", str(fleet)))])
            say(f"Zabbix: PostgreSQL, server, frontend and agent up in {time.monotonic() - started:.1f} s")
            yield {"api": api, "server": server, "agent": agent, "fleet": fleet, "report": report_exe, "root": root}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def report_registers(report_exe, fleet, out):
    """The report's own registers.json over the same fleet: what the items must say."""
    r = run([report_exe, "--today", TODAY, "--out", out, fleet])
    assert r.returncode == 0, r.stderr
    return json.loads((Path(out) / "registers.json").read_text(encoding="utf-8"))


def keys_of(report_exe, fleet):
    """The key the report gives each register -> its part."""
    keys = {}
    for part in range(1, PARTS + 1):
        r = run([report_exe, "--zabbix", part, "--today", TODAY, fleet])
        for reg in json.loads(r.stdout)["registers"]:
            keys[reg["s"]] = part
    return keys


def items(api, hostid):
    return {i["key_"]: i for i in api.call("item.get", {
        "hostids": hostid, "output": ["key_", "name", "lastvalue", "lastclock", "state", "error", "flags"],
        "selectItemDiscovery": ["ts_delete"]})}


def problems(api, hostid):
    return {(p["name"], int(p["severity"])) for p in api.call("problem.get", {
        "hostids": hostid, "output": ["name", "severity"]})}


def test_template_on_a_fleet(stack, say):
    api, fleet, report = stack["api"], stack["fleet"], stack["report"]
    t0 = time.monotonic()
    result = api.import_template(TEMPLATE.read_text(encoding="utf-8"))
    assert result is True
    imported = time.monotonic() - t0
    [template] = api.call("template.get", {"filter": {"host": TEMPLATE_NAME}, "output": ["templateid"]})
    [group] = api.call("hostgroup.get", {"filter": {"name": "Templates/Applications"}, "output": ["groupid"]})
    host = api.call("host.create", {
        "host": "fiskarium-report", "groups": [{"groupid": group["groupid"]}],
        "templates": [{"templateid": template["templateid"]}],
        "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                        "port": str(stack["agent"].port)}],
        "macros": [{"macro": "{$FISK.INTERVAL}", "value": "3s"}, {"macro": "{$FISK.HEARTBEAT}", "value": "1s"}],
    })["hostids"][0]

    expected = report_registers(report, fleet, stack["root"] / "report")
    keys = keys_of(report, fleet)
    by_serial = {r["serialNumber"]: r for r in expected["registers"]}
    assert len(by_serial) == 8 and len(keys) == 8
    hostile_key = next(k for k in keys if k.startswith("_"))
    serial_of = {k: (HOSTILE_SERIAL if k == hostile_key else k) for k in keys}

    def key(item, register):
        return f"{item}[{register},{keys[register]}]"

    def all_filled():
        have = items(api, host)
        want = [key(i, k) for k in keys for i in PER_REGISTER if not (
            (i == "fiskarium.fn.days" and by_serial[serial_of[k]]["fn_days_left"] is None) or
            (i == "fiskarium.subscription.days" and by_serial[serial_of[k]]["subscription_days_left"] is None))]
        want += ["fiskarium.fleet.registers", "fiskarium.fleet.problems"]
        return have if all(k in have and have[k]["lastclock"] != "0" for k in want) else None

    have = wait_for("discovery and the first values", all_filled, 120, 1)
    discovered = time.monotonic() - t0

    # one set of items per register, with the report's values
    for k, serial in serial_of.items():
        reg = by_serial[serial]
        for item, want in [("fiskarium.fn.days", reg["fn_days_left"]),
                           ("fiskarium.subscription.days", reg["subscription_days_left"]),
                           ("fiskarium.data.age", reg["data_age_days"]),
                           ("fiskarium.status", {"ok": 0, "warning": 1, "critical": 2}[reg["status"]]),
                           ("fiskarium.workstations", len(reg["hosts"]))]:
            got = have[key(item, k)]
            if want is None:
                assert got["lastclock"] == "0", (item, serial)
            else:
                assert float(got["lastvalue"]) == want, (item, serial, got)
        assert have[key("fiskarium.organization", k)]["lastvalue"] == reg["record"]["organizationName"]
        assert have[key("fiskarium.model", k)]["lastvalue"] == reg["record"]["modelName"].replace("\n", " ")
        workstation = reg["hostname"].replace("{", "(").replace("}", ")")
        assert have[key("fiskarium.workstation", k)]["lastvalue"] == workstation
        assert have[key("fiskarium.dates.unknown", k)]["lastvalue"] == ("1" if serial == "0022200222" else "0")
        assert have[key("fiskarium.fn.days", k)]["name"] == f"ККТ {k} ({workstation}): дней до конца срока ФН"
    assert float(have[key("fiskarium.fn.days", "0055500555")]["lastvalue"]) == -3
    assert have[key("fiskarium.workstation", hostile_key)]["lastvalue"] == '(#SERIAL)"\\ ($FISK.CRIT.DAYS)'
    assert int(have["fiskarium.fleet.registers"]["lastvalue"]) == 8
    assert int(have["fiskarium.fleet.critical"]["lastvalue"]) == 2
    assert int(have["fiskarium.fleet.problems"]["lastvalue"]) == 1
    assert sum(1 for i in have if i.startswith("fiskarium.fn.days[")) == 8

    # a problem for each rule that applies, with its severity; none for the others
    want = {(f"ККТ {s} ({w}): {n}", sev) for s, w, n, sev in PROBLEMS} | {FLEET_PROBLEM}
    got = wait_for("the problems", lambda: problems(api, host) if problems(api, host) >= want else None, 60, 1)
    assert got == want
    for serial, reg in by_serial.items():
        if reg["status"] == "critical":
            assert any(name.startswith(f"ККТ {serial} ") and sev == HIGH for name, sev in got), serial

    # the FN of 0055500555 replaced, the hostile register gone: its problem resolves, the
    # register is kept with its items (lost, not deleted)
    put(fleet / "Касса-3" / "date" / "0055500555.json",
        record("0055500555", "Касса-3", fn_end="2026-09-01 00:00:00", organizationName='ООО "Ёлка" & сыновья'))
    (fleet / "WS-08" / "date" / "0000000099.json").unlink()
    expired = ("ККТ 0055500555 (Касса-3): срок ФН истекает или истёк", HIGH)
    wait_for("the problem to resolve", lambda: expired not in problems(api, host), 60, 1)
    lost = wait_for("the vanished register marked lost", lambda: (lambda h: h if h[key("fiskarium.fn.days", hostile_key)]
                    ["itemDiscovery"]["ts_delete"] != "0" else None)(items(api, host)), 60, 1)
    assert float(lost[key("fiskarium.fn.days", "0055500555")]["lastvalue"]) == 448
    assert problems(api, host) == want - {expired}

    # a lost-resource period of 0: the vanished register's items are removed
    api.call("usermacro.create", {"hostid": host, "macro": "{$FISK.LOST.PERIOD}", "value": "0"})
    wait_for("the vanished register removed", lambda: key("fiskarium.fn.days", hostile_key) not in items(api, host), 60, 1)

    # the fleet cannot be read: the master items fail with the reason; no register is lost
    fleet.rename(fleet.with_name("fleet-away"))
    try:
        failed = wait_for("the master items to fail", lambda: (lambda h: h if h["fiskarium.registers[1]"]["state"] == "1"
                          else None)(items(api, host)), 60, 1)
        assert "каталог для отчёта не найден" in failed["fiskarium.registers[1]"]["error"]
        assert all(i["itemDiscovery"]["ts_delete"] == "0" for k, i in failed.items() if i["flags"] == "4")
    finally:
        fleet.with_name("fleet-away").rename(fleet)
    say(f"Zabbix: template imported in {imported:.1f} s; discovery and values after {discovered:.1f} s; "
          f"whole test {time.monotonic() - t0:.1f} s")
