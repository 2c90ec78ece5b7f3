"""scripts/bootstrap with stand-ins for dpkg-query and apt-get on the PATH: it installs
what is missing, and while another package manager holds its lock it waits, says so, and
tries again; any other failure ends it at once."""
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Every package missing; apt-get refused for its lock as often as the file "locked" says,
# when called for the command $STANDIN_LOCKED_FOR, with apt's own messages.
DPKG_QUERY = "#!/bin/sh\nexit 1\n"
APT_GET = """#!/bin/sh
echo "$*" >> "$STANDIN/calls"
n=$(cat "$STANDIN/locked")
if [ "$1" = "$STANDIN_LOCKED_FOR" ] && [ "$n" -gt 0 ]; then
  echo $((n - 1)) > "$STANDIN/locked"
  if [ "$1" = update ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  else
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  fi
  exit 100
fi
[ -e "$STANDIN/fail" ] && { echo "E: Unable to locate package x" >&2; exit 100; }
exit 0
"""


def bootstrap(tmp_path, locked, fail=False, locked_for="update"):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in [("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", '#!/bin/sh\nexec "$@"\n')]:
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    (tmp_path / "locked").write_text(str(locked))
    if fail:
        (tmp_path / "fail").write_text("")
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", STANDIN=str(tmp_path),
               STANDIN_LOCKED_FOR=locked_for)
    p = subprocess.run([str(ROOT / "scripts" / "bootstrap")], env=env, capture_output=True, text=True, timeout=120)
    calls = (tmp_path / "calls").read_text().splitlines() if (tmp_path / "calls").exists() else []
    return p, calls


def test_waits_for_the_lock_saying_so(tmp_path):
    p, calls = bootstrap(tmp_path, locked=2)
    assert p.returncode == 0, p.stderr
    assert [c.split()[0] for c in calls] == ["update", "update", "update", "install", "install"]
    # the monitoring programs apart, without their recommendations (web servers that start)
    assert "--no-install-recommends" not in calls[3] and "zabbix-server-pgsql" not in calls[3]
    assert "--no-install-recommends" in calls[4] and "zabbix-server-pgsql" in calls[4]
    waiting = [line for line in p.stderr.splitlines() if "waiting for it" in line]
    assert len(waiting) == 2, p.stderr
    assert "holds its lock" in waiting[0]


def test_waits_for_the_dpkg_lock_of_an_install(tmp_path):
    p, calls = bootstrap(tmp_path, locked=1, locked_for="install")
    assert p.returncode == 0, p.stderr
    assert [c.split()[0] for c in calls] == ["update", "install", "install", "install"]
    assert len([line for line in p.stderr.splitlines() if "waiting for it" in line]) == 1, p.stderr


def test_other_failures_end_it_at_once(tmp_path):
    p, calls = bootstrap(tmp_path, locked=0, fail=True)
    assert p.returncode == 100
    assert [c.split()[0] for c in calls] == ["update"]
    assert "waiting" not in p.stderr
