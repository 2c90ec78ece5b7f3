"""scripts/bootstrap with stand-ins for dpkg-query, apt-get, apt-config, dpkg-source and
make on the PATH: it installs what is missing, and while another package manager holds
its lock it waits, says so, and tries again; any other failure ends it at once. It
fetches the Debian source packages of the installed sqlite3 and libxlsxwriter-dev with
apt in directories of its own, from deb-src entries made of the system's entries for
this release, unpacks them and makes SQLite's sqlite3.c, into a cache keyed by version:
a second run fetches nothing and says nothing."""
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CODENAME = next((line.split("=", 1)[1].strip().strip('"') for line in Path("/etc/os-release").read_text().splitlines()
                 if line.startswith("VERSION_CODENAME=")), "")

# The packages named in the file "installed" (none at first; apt-get install adds to it),
# each from a source package of its own name, but sqlite3 (version in the file "sqlite")
# and libxlsxwriter-dev (from libxlsxwriter, of another version than its own: a rebuild).
DPKG_QUERY = """#!/bin/sh
shift 2
for p in "$@"; do
  grep -qx "$p" "$STANDIN/installed" 2>/dev/null || continue
  case $p in
    wine32:i386) continue ;;
    sqlite3) src="sqlite3_$(cat "$STANDIN/sqlite")" ;;
    libxlsxwriter-dev) src=libxlsxwriter_1.1.4-2 ;;
    *) src="${p}_1.0" ;;
  esac
  printf '%s\\tinstall ok installed\\t%s\\n' "$p" "$src"
done
"""

# Every call recorded without its -o, -q and -y options ("private" when apt ran with
# package lists of its own). For the command $STANDIN_LOCKED_FOR (system apt) refused
# for its lock as often as the file "locked" says, with apt's own messages. A private
# update keeps the deb-src entries it was given; "source" writes the .dsc files.
APT_GET = """#!/usr/bin/python3
import os, shutil, sys
from pathlib import Path
standin = Path(os.environ["STANDIN"])
args, opts, words = sys.argv[1:], {}, []
while args:
    a = args.pop(0)
    if a == "-o":
        key, _, value = args.pop(0).partition("=")
        opts[key] = value
    elif a not in ("-q", "-y"):
        words.append(a)
private = "Dir::State::Lists" in opts
with open(standin / "calls", "a") as f:
    print(("private " if private else "") + " ".join(words), file=f)
if private:
    if words[0] == "update":
        assert opts["Dir::Etc::SourceList"] == "/dev/null", opts
        shutil.copytree(opts["Dir::Etc::SourceParts"], standin / "entries", dirs_exist_ok=True)
    elif words[0] == "source":
        for wanted in words[2:]:
            name, version = wanted.split("=")
            Path(f"{name}_{version}.dsc").write_text("")
    sys.exit(0)
n = int((standin / "locked").read_text())
if words[0] == os.environ["STANDIN_LOCKED_FOR"] and n > 0:
    (standin / "locked").write_text(str(n - 1))
    if words[0] == "update":
        print("E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)", file=sys.stderr)
        print("E: Unable to lock directory /var/lib/apt/lists/", file=sys.stderr)
    else:
        print("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)",
              file=sys.stderr)
        print("E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), "
              "is another process using it?", file=sys.stderr)
    sys.exit(100)
if (standin / "fail").exists():
    print("E: Unable to locate package x", file=sys.stderr)
    sys.exit(100)
if words[0] == "install":
    # what it was asked for, and what the file "along" says comes with it as a dependency
    along = (standin / "along").read_text().split() if (standin / "along").exists() else []
    with open(standin / "installed", "a") as f:
        print(*[w for w in words[1:] if not w.startswith("-")], *along, sep="\\n", file=f)
    # what policy-rc.d said to maintainer scripts during this install
    policy = Path(os.environ["FISK_POLICY_RC_D"])
    with open(standin / "policy", "a") as f:
        print(policy.read_text().splitlines()[-1] if policy.exists() else "none", file=f)
"""

APT_CONFIG = """#!/bin/sh
echo "list='$STANDIN/etc/sources.list'"
echo "parts='$STANDIN/etc/sources.list.d/'"
"""

# -x DSC DEST: an unpacked tree (sqlite3's with a configure script), or a failure when
# the file "broken" names the package.
DPKG_SOURCE = """#!/bin/sh
[ "$1" = -x ] || exit 2
[ -e "$2" ] || { echo "dpkg-source: error: $2 missing" >&2; exit 2; }
name=$(basename "$2" | cut -d_ -f1)
if [ "$(cat "$STANDIN/broken" 2>/dev/null)" = "$name" ]; then
  echo "dpkg-source: error: bad checksum of $name" >&2; exit 2
fi
mkdir -p "$3"
echo "$name" > "$3/NAME"
if [ "$name" = sqlite3 ]; then
  printf '#!/bin/sh\\n: > Makefile\\n' > "$3/configure"
  chmod +x "$3/configure"
fi
"""

MAKE = """#!/bin/sh
[ "$1" = sqlite3.c ] && [ -e Makefile ] || exit 2
echo '/* one file */' > sqlite3.c
echo '/* its header */' > sqlite3.h
"""

# The system's entries: deb822 (one of this release with the keyring, one switched off,
# one of another suite) and one-line (one of this release with options, one source entry
# already, one of another suite).
DEB822 = f"""# the main archive
Types: deb
URIs: http://mirror.example/debian
Suites: {CODENAME} {CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian
Suites: {CODENAME}-backports
Components: main
Enabled: no

Types: deb
URIs: https://vendor.example/apt
Suites: stable
Components: main
"""
ONE_LINE = f"""deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.example/debian-security {CODENAME}-security main
deb-src http://mirror.example/debian {CODENAME} main
deb https://vendor.example/other nodistro main
"""


@pytest.fixture
def standin(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in [("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("apt-config", APT_CONFIG),
                       ("dpkg-source", DPKG_SOURCE), ("make", MAKE), ("sudo", '#!/bin/sh\nexec "$@"\n')]:
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    (tmp_path / "etc" / "sources.list.d").mkdir(parents=True)
    (tmp_path / "etc" / "sources.list.d" / "debian.sources").write_text(DEB822)
    (tmp_path / "etc" / "sources.list").write_text(ONE_LINE)
    (tmp_path / "sqlite").write_text("3.40.1-2+deb12u2")
    (tmp_path / "locked").write_text("0")
    return tmp_path


def bootstrap(standin, locked=0, fail=False, locked_for="update"):
    (standin / "locked").write_text(str(locked))
    if fail:
        (standin / "fail").write_text("")
    (standin / "calls").unlink(missing_ok=True)
    env = dict(os.environ, PATH=f"{standin / 'bin'}:{os.environ['PATH']}", STANDIN=str(standin),
               STANDIN_LOCKED_FOR=locked_for, FISK_DEBIAN_SRC_DIR=str(standin / "cache"),
               FISK_POLICY_RC_D=str(standin / "policy-rc.d"))
    p = subprocess.run([str(ROOT / "scripts" / "bootstrap")], env=env, capture_output=True, text=True, timeout=120)
    calls = (standin / "calls").read_text().splitlines() if (standin / "calls").exists() else []
    return p, calls


def system_calls(calls):
    return [c.split()[0] for c in calls if not c.startswith("private ")]


def test_waits_for_the_lock_saying_so(standin):
    p, calls = bootstrap(standin, locked=2)
    assert p.returncode == 0, p.stderr
    assert system_calls(calls) == ["update", "update", "update", "install", "install"]
    # the monitoring programs apart, without their recommendations (web servers that start)
    installs = [c for c in calls if c.startswith("install")]
    assert "--no-install-recommends" not in installs[0] and "zabbix-server-pgsql" not in installs[0]
    assert "--no-install-recommends" in installs[1] and "zabbix-server-pgsql" in installs[1]
    # no service starts while they are installed; the system's policy-rc.d (none here)
    # as it was afterwards
    assert (standin / "policy").read_text().splitlines() == ["none", "exit 101"]
    assert not (standin / "policy-rc.d").exists()
    waiting = [line for line in p.stderr.splitlines() if "waiting for it" in line]
    assert len(waiting) == 2, p.stderr
    assert "holds its lock" in waiting[0]
    # its own line only, never apt's refusals
    assert "lock" not in p.stderr.replace(waiting[0], "").replace(waiting[1], ""), p.stderr


def test_waits_for_the_dpkg_lock_of_an_install(standin):
    (standin / "policy-rc.d").write_text("#!/bin/sh\nexit 0\n")  # the system's own: left as it is
    p, calls = bootstrap(standin, locked=1, locked_for="install")
    assert p.returncode == 0, p.stderr
    assert system_calls(calls) == ["update", "install", "install", "install"]
    assert (standin / "policy").read_text().splitlines() == ["exit 0", "exit 0"]
    assert (standin / "policy-rc.d").read_text() == "#!/bin/sh\nexit 0\n"
    assert [line for line in p.stderr.splitlines() if "waiting for it" not in line] == [], p.stderr
    assert len(p.stderr.splitlines()) == 1, p.stderr


def test_other_failures_end_it_at_once(standin):
    p, calls = bootstrap(standin, fail=True)
    assert p.returncode == 100
    assert calls == ["update"]
    assert "waiting" not in p.stderr
    assert "E: Unable to locate package x" in p.stderr  # any other error is shown as apt said it


def test_installs_only_what_is_missing(standin):
    """Packages there already are neither installed nor named; monitoring programs that
    the first install brought along as dependencies are not installed again."""
    (standin / "installed").write_text("cmake\nsqlite3\npostgresql\n")
    (standin / "along").write_text("python3-yaml php-cli")
    p, calls = bootstrap(standin)
    assert p.returncode == 0, p.stderr
    said = [line.split()[2:] for line in p.stdout.splitlines() if line.startswith("bootstrap: installing ")]
    asked = [c.split()[1:] for c in calls if c.startswith("install")]
    assert len(said) == len(asked) == 2, (p.stdout, calls)
    for there in ("cmake", "sqlite3", "postgresql", "python3-yaml", "php-cli"):
        assert all(there not in words for words in said + asked), (there, said, asked)
    assert "g++" in said[0] and "g++" in asked[0]
    assert "zabbix-server-pgsql" in said[1] and "zabbix-server-pgsql" in asked[1]


def test_fetches_the_source_packages_once(standin):
    cache = standin / "cache"
    p, calls = bootstrap(standin)
    assert p.returncode == 0, p.stderr
    install = calls[1].split()
    assert install[0] == "install" and {"libxlsxwriter-dev", "sqlite3", "dpkg-dev", "tcl", "python3-openpyxl"} <= set(install)
    assert calls[2].startswith("install --no-install-recommends ")  # the monitoring programs
    assert calls[3:] == ["private update",
                         "private source --download-only sqlite3=3.40.1-2+deb12u2 libxlsxwriter=1.1.4-2"]
    assert "fetching Debian's source packages sqlite3_3.40.1-2+deb12u2 libxlsxwriter_1.1.4-2" in p.stdout
    assert sorted(x.name for x in cache.iterdir()) == ["libxlsxwriter_1.1.4-2", "sqlite3_3.40.1-2+deb12u2"]
    sqlite = cache / "sqlite3_3.40.1-2+deb12u2"
    assert (sqlite / "NAME").read_text() == "sqlite3\n"
    assert sorted(x.name for x in (sqlite / "amalgamation").iterdir()) == ["sqlite3.c", "sqlite3.h"]
    assert not (sqlite / "amalgamation.build").exists()
    assert (cache / "libxlsxwriter_1.1.4-2" / "NAME").read_text() == "libxlsxwriter\n"

    # the deb-src entries: this release's, with their keys and options; nothing else
    [entries] = list((standin / "entries").iterdir())
    text = entries.read_text()
    assert f"""Types: deb-src
URIs: http://mirror.example/debian
Suites: {CODENAME} {CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
""" in text
    assert (f"deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
            f"http://security.example/debian-security {CODENAME}-security main") in text
    for absent in ("backports", "vendor.example", "Types: deb\n"):
        assert absent not in text, text

    # everything there: one question to dpkg, nothing fetched, nothing said
    p, calls = bootstrap(standin)
    assert (p.returncode, p.stdout, p.stderr, calls) == (0, "", "", [])

    # a new version of sqlite3 installed: that one only, beside the old one
    (standin / "sqlite").write_text("3.40.1-2+deb12u3")
    p, calls = bootstrap(standin)
    assert p.returncode == 0, p.stderr
    assert calls == ["private update", "private source --download-only sqlite3=3.40.1-2+deb12u3"]
    assert sorted(x.name for x in cache.iterdir()) == [
        "libxlsxwriter_1.1.4-2", "sqlite3_3.40.1-2+deb12u2", "sqlite3_3.40.1-2+deb12u3"]


def test_a_failed_fetch_leaves_nothing_half_made(standin):
    cache = standin / "cache"
    (standin / "broken").write_text("libxlsxwriter")
    p, _ = bootstrap(standin)
    assert p.returncode != 0
    assert "bad checksum of libxlsxwriter" in p.stderr and "could not unpack libxlsxwriter_1.1.4-2" in p.stderr
    # the complete sqlite3 is kept; no temporary folder is left
    assert sorted(x.name for x in cache.iterdir()) == ["sqlite3_3.40.1-2+deb12u2"]

    (standin / "broken").unlink()
    p, calls = bootstrap(standin)
    assert p.returncode == 0, p.stderr
    assert calls == ["private update", "private source --download-only libxlsxwriter=1.1.4-2"]
    assert sorted(x.name for x in cache.iterdir()) == ["libxlsxwriter_1.1.4-2", "sqlite3_3.40.1-2+deb12u2"]
