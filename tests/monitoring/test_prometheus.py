"""registers.prom through Debian's promtool: the report's file passes `promtool check
metrics` (hostile record texts included), the shipped rules pass `promtool check rules`
and their own tests (`promtool test rules`), and the rules over the series of the
report's own file fire the alerts they should: a register at 5 days the critical one, at
20 days the warning one, one at 200 days none."""
import json

import yaml

from conftest import MONITORING, need, run
from report_fleet import TODAY, put, record

RULES = MONITORING / "prometheus" / "fiskarium-rules.yml"
RULE_TESTS = MONITORING / "prometheus" / "fiskarium-rules.test.yml"
HOSTILE = {"serial": 'a"b\\c\nd}', "hostname": '{#SERIAL}"\\\n' + "Я" * 100, "model": "x" * 300}


def make_fleet(root):
    put(root / "WS-05" / "date" / "0000000005.json", record("0000000005", "WS-05", fn_end="2025-06-15 00:00:00"))
    put(root / "WS-20" / "date" / "0000000020.json", record("0000000020", "WS-20", fn_end="2025-06-30 00:00:00"))
    put(root / "WS-200" / "date" / "0000000200.json", record("0000000200", "WS-200", fn_end="2025-12-27 00:00:00"))
    text = record(HOSTILE["serial"], HOSTILE["hostname"], fn_end="2025-06-13 00:00:00", modelName=HOSTILE["model"],
                  organizationName="ООО \"Ёлка\" INVALID")
    path = root / "hostile" / "date" / "0000000001.json"
    put(path, text)
    # a byte that is not UTF-8 inside a text: the report reads it as U+FFFD
    path.write_bytes(path.read_bytes().replace(b"INVALID", b"\xff\xfe"))


def registers_prom(report_exe, tmp_path):
    make_fleet(tmp_path / "fleet")
    r = run([report_exe, "--today", TODAY, "--out", tmp_path / "report", tmp_path / "fleet"])
    assert r.returncode == 0, r.stderr
    return (tmp_path / "report" / "registers.prom").read_text(encoding="utf-8")


def test_the_report_metrics_pass_promtool(report_exe, tmp_path):
    need("promtool")
    prom = registers_prom(report_exe, tmp_path)
    r = run(["promtool", "check", "metrics"], input=prom)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", ""), r.stdout + r.stderr
    workstation = '{#SERIAL}\\"\\\\ ' + "Я" * 52
    assert f'fiskarium_status{{serial="a\\"b\\\\c d}}",workstation="{workstation}",model="{"x" * 64}"}} 2\n' in prom


def test_the_rules_and_their_tests(tmp_path):
    need("promtool")
    r = run(["promtool", "check", "rules", RULES])
    assert r.returncode == 0, r.stdout + r.stderr
    assert "SUCCESS: 9 rules found" in r.stdout
    r = run(["promtool", "test", "rules", RULE_TESTS.name], cwd=RULE_TESTS.parent)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "SUCCESS" in r.stdout


def test_the_rules_over_the_report_series(report_exe, tmp_path):
    """Each sample of registers.prom becomes a series, as a scrape would give it; the
    rules, less their annotations (their texts are checked by the shipped tests), fire
    for exactly the registers they should."""
    need("promtool")
    prom = registers_prom(report_exe, tmp_path)
    series = []
    for line in prom.splitlines():
        if line.startswith("#"):
            continue
        selector, value = line.rsplit(" ", 1)
        # PromQL takes U+FFFD (a byte that was not UTF-8) only as an escape
        series.append({"series": selector.replace("\ufffd", "\\ufffd"), "values": f"{value}x10"})
    rules = yaml.safe_load(RULES.read_text(encoding="utf-8"))
    for rule in rules["groups"][0]["rules"]:
        rule.pop("annotations")
    (tmp_path / "rules.yml").write_text(yaml.safe_dump(rules, allow_unicode=True), encoding="utf-8")

    def alert(severity, serial, workstation, model="ШТРИХ-М-01Ф"):
        return {"exp_labels": {"severity": severity, "serial": serial, "workstation": workstation, "model": model}}

    hostile = alert("critical", 'a"b\\c d}', '{#SERIAL}"\\ ' + "Я" * 52, "x" * 64)
    expected = {
        "FiskariumFnCritical": [alert("critical", "0000000005", "WS-05"), hostile],
        "FiskariumFnWarning": [alert("warning", "0000000020", "WS-20")],
        "FiskariumSubscriptionCritical": [], "FiskariumSubscriptionWarning": [], "FiskariumDataStale": [],
        "FiskariumSeveralWorkstations": [], "FiskariumDatesUnknown": [],
        # the record with bytes that are not UTF-8 counts, and is listed as a problem too
        "FiskariumProblemFiles": [{"exp_labels": {"severity": "warning"}}],
    }
    tests = {"rule_files": ["rules.yml"], "evaluation_interval": "1m",
             "tests": [{"interval": "1m", "input_series": series,
                        "alert_rule_test": [{"eval_time": "5m", "alertname": name, "exp_alerts": alerts}
                                            for name, alerts in expected.items()]}]}
    (tmp_path / "tests.yml").write_text(json.dumps(tests, ensure_ascii=False), encoding="utf-8")
    r = run(["promtool", "test", "rules", "tests.yml"], cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
