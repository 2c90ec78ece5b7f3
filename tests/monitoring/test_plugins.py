"""fiskarium-report --check as a plugin of Debian's Nagios 4 and Icinga 2, through the
definitions shipped in monitoring/: four services, one per outcome (OK, WARNING,
CRITICAL, UNKNOWN), each over a fleet of its own. Nagios 4 runs them (a private main
configuration over Debian's sample objects) and its status file must hold, for each,
the state, the text and the performance data that the report gives; Icinga 2 validates
a configuration that uses the CheckCommand (`icinga2 daemon -C`), then runs the same
four checks, its perfdata writer recording state, text and performance data."""
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import MONITORING, need, run
from report_fleet import TODAY, put, record
from services import Services, wait_for

OUTCOMES = {"ok": 0, "warning": 1, "critical": 2, "unknown": 3}


@pytest.fixture(scope="module")
def fleets(report_exe):
    """A folder per outcome (readable by the monitoring programs' own user), the report's
    own check of each, and the folder."""
    root = Path(tempfile.mkdtemp(prefix="fisk-plugins-", dir="/tmp"))
    root.chmod(0o755)
    try:
        for name in OUTCOMES:
            (root / name).mkdir()
        put(root / "ok" / "WS-01" / "date" / "0012345678.json", record("0012345678", "WS-01"))
        put(root / "warning" / "WS-02" / "date" / "0087654321.json",
            record("0087654321", "WS-02", fn_end="2025-06-30 00:00:00"))
        put(root / "critical" / "Касса-3" / "date" / "0055500555.json",
            record("0055500555", "Касса-3", fn_end="2025-06-07 00:00:00"))
        # unknown: a folder with no record
        checks = {}
        for name, status in OUTCOMES.items():
            r = run([report_exe, "--check", "--today", TODAY, "--", root / name])
            assert r.returncode == status, r.stdout
            checks[name] = r.stdout.rstrip("\n")
        subprocess.run(["chmod", "-R", "a+rX", str(root)], check=True)
        yield root, checks
    finally:
        shutil.rmtree(root, ignore_errors=True)


def split(line):
    text, perf = line.split(" | ", 1)
    return text, perf


def four_checks(program, name, work, args, recorded, say):
    """Runs the monitoring program (`args`; its output in `work`/`name`.out) until
    recorded() holds the results of all four services, {service: fields}, at most a
    minute; says how long that took and gives them. Fails with the program's last lines
    if it ends before."""
    started = time.monotonic()
    with Services(work) as s:
        running = s.start(name, args)

        def all_four():
            found = recorded()
            return found if len(found) == len(OUTCOMES) else None

        found = wait_for(f"{program} to record the four checks", lambda: all_four() or not running.alive(), 60, 0.5)
        assert found is not True, running.tail()
    say(f"{program}: four checks recorded in {time.monotonic() - started:.1f} s")
    return found


def test_nagios_runs_the_check(report_exe, fleets, say):
    need("nagios4")
    root, checks = fleets
    work = root / "nagios"
    work.mkdir()
    (work / "checkresults").mkdir()
    services = "".join(f"""
define service {{
    use                  fiskarium-service
    host_name            report-server
    service_description  fiskarium-{name}
    _FISKARIUM_REPORT    {report_exe} --today {TODAY}
    _FISKARIUM_DIRS      {root / name}
}}
""" for name in OUTCOMES)
    (work / "objects.cfg").write_text(f"""
define command {{
    command_name  fisk-host-up
    command_line  /bin/true
}}
define host {{
    use            generic-host
    host_name      report-server
    address        127.0.0.1
    check_command  fisk-host-up
    max_check_attempts  1
    check_period   24x7
    contact_groups admins
}}
{services}""", encoding="utf-8")
    objects = Path("/etc/nagios4/objects")
    main = work / "nagios.cfg"
    main.write_text("\n".join([
        f"log_file={work / 'nagios.log'}",
        *[f"cfg_file={objects / f}" for f in ("commands.cfg", "contacts.cfg", "timeperiods.cfg", "templates.cfg")],
        f"cfg_file={MONITORING / 'nagios' / 'fiskarium.cfg'}", f"cfg_file={work / 'objects.cfg'}",
        f"object_cache_file={work / 'objects.cache'}", f"precached_object_file={work / 'objects.precache'}",
        f"status_file={work / 'status.dat'}", "status_update_interval=1", f"lock_file={work / 'nagios.lock'}",
        f"temp_file={work / 'nagios.tmp'}", f"temp_path={work}", f"check_result_path={work / 'checkresults'}",
        f"state_retention_file={work / 'retention.dat'}", "retain_state_information=0",
        f"command_file={work / 'nagios.cmd'}", "check_external_commands=0", "nagios_user=nagios",
        "nagios_group=nagios", "interval_length=1", "service_inter_check_delay_method=n",
        "host_inter_check_delay_method=n", "enable_notifications=0", "enable_event_handlers=0",
        "use_syslog=0", "log_rotation_method=n", f"debug_file={work / 'debug.log'}", "debug_level=0",
        "check_result_reaper_frequency=1", "illegal_macro_output_chars=`~$&|'\"<>", ""]), encoding="utf-8")
    subprocess.run(["chown", "-R", "nagios:nagios", str(work)], check=True)
    r = run(["nagios4", "-v", main])
    assert r.returncode == 0, r.stdout
    assert re.search(r"Total Warnings: 0\s+Total Errors:\s+0", r.stdout), r.stdout

    def statuses():
        try:
            text = (work / "status.dat").read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return {}
        found = {}
        for block in re.findall(r"servicestatus \{\n(.*?)\n\t\}", text, re.S):
            fields = dict(line.strip().split("=", 1) for line in block.splitlines() if "=" in line)
            if fields.get("has_been_checked") == "1":
                found[fields["service_description"]] = fields
        return found

    found = four_checks("Nagios", "nagios", work / "run", ["nagios4", str(main)], statuses, say)
    for name, status in OUTCOMES.items():
        s = found[f"fiskarium-{name}"]
        text, perf = split(checks[name])
        assert int(s["current_state"]) == status, (name, s)
        # Nagios keeps the text up to 8 KB and writes ";" as ":"
        assert s["plugin_output"] == text.replace(";", ":"), (name, s["plugin_output"])
        assert s["performance_data"] == perf, (name, s["performance_data"])


def test_icinga_validates_and_runs_the_check(report_exe, fleets, say):
    need("icinga2")
    root, checks = fleets
    work = root / "icinga2"
    for sub in ("cache/icinga2", "lib/icinga2", "log/icinga2", "run/icinga2", "spool/icinga2/perfdata",
                "spool/icinga2/tmp"):
        (work / sub).mkdir(parents=True)
    services = "".join(f"""
object Service "fiskarium-{name}" {{
  host_name = "report-server"
  check_command = "fiskarium"
  check_interval = 1s  // Icinga spreads the first checks over the interval
  max_check_attempts = 1
  vars.fiskarium_report = "{report_exe}"
  vars.fiskarium_today = "{TODAY}"
  vars.fiskarium_dirs = [ "{root / name}" ]
}}
""" for name in OUTCOMES)
    conf = work / "icinga2.conf"
    conf.write_text(f"""
include <itl>
include "{MONITORING / 'icinga2' / 'fiskarium.conf'}"
object CheckerComponent "checker" {{ }}
object PerfdataWriter "perfdata" {{
  service_perfdata_path = "{work}/spool/icinga2/perfdata/service-perfdata"
  service_temp_path = "{work}/spool/icinga2/tmp/service-perfdata"
  host_perfdata_path = "{work}/spool/icinga2/perfdata/host-perfdata"
  host_temp_path = "{work}/spool/icinga2/tmp/host-perfdata"
  service_format_template = "SERVICE::$service.name$\\tSTATE::$service.state_id$\\tOUTPUT::$service.output$\\tPERFDATA::$service.perfdata$"
  rotation_interval = 1s
}}
object Host "report-server" {{
  address = "127.0.0.1"
  check_command = "dummy"
  check_interval = 1h
}}
{services}""", encoding="utf-8")
    subprocess.run(["chown", "-R", "nagios:nagios", str(work)], check=True)
    # every place Icinga writes, inside the work folder
    args = ["icinga2", "daemon", "-c", conf, f"-DDataDir={work}/lib/icinga2", f"-DLogDir={work}/log/icinga2",
            f"-DCacheDir={work}/cache/icinga2", f"-DSpoolDir={work}/spool/icinga2",
            f"-DInitRunDir={work}/run/icinga2", f"-DPidPath={work}/run/icinga2/icinga2.pid"]
    r = run([*args, "-C"])
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Finished validating the configuration file(s)." in r.stdout
    assert re.search(r"Instantiated 4 Services?\.", r.stdout), r.stdout

    def results():
        found = {}
        for f in (work / "spool/icinga2/perfdata").glob("service-perfdata*"):
            for line in f.read_text(encoding="utf-8", errors="replace").splitlines():
                fields = dict(part.split("::", 1) for part in line.split("\t") if "::" in part)
                found[fields["SERVICE"]] = fields
        return found

    found = four_checks("Icinga 2", "icinga2", work / "out", [str(a) for a in args], results, say)
    for name, status in OUTCOMES.items():
        f = found[f"fiskarium-{name}"]
        text, perf = split(checks[name])
        assert int(f["STATE"]) == status, (name, f)
        assert f["OUTPUT"].rstrip(" ") == text, (name, f)  # Icinga keeps the blank before "|"
        # Icinga writes the performance data again, label by label
        assert f["PERFDATA"] == perf, (name, f)
