"""The project's own tools, for real: tools/netns/netns-run makes real namespaces (root
needed) and the tests look at them from inside and from outside; tools/i386/i386-wine
only as far as a test can go in seconds (its usage, its refusals, what its setup says
when a stage fails: a full setup takes many minutes and downloads 0.9 GB)."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
NETNS_RUN = ROOT / "tools" / "netns" / "netns-run"
I386_WINE = ROOT / "tools" / "i386" / "i386-wine"

root_only = pytest.mark.skipif(os.geteuid() != 0, reason="namespaces need root")


def netns_run(*args, timeout=30, **kwargs):
    return subprocess.run([str(NETNS_RUN), *args], capture_output=True, text=True, timeout=timeout, **kwargs)


def inside_python(code, *options):
    """Runs CODE with python3 inside a namespace of netns-run; its last line is JSON."""
    p = netns_run(*options, "--", sys.executable, "-c", code)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout.splitlines()[-1])


def processes_with(command):
    """The processes of this machine whose command line is COMMAND."""
    found = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if (d / "cmdline").read_bytes().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace") == command:
                    found.append(int(d.name))
            except OSError:
                pass
    return found


# What a connect to port 7778 of each address gives inside: the two RNDIS networks black
# holed (a timeout, as absent hosts) or refusing with --refuse; an address outside them
# has no route at all; an --addr answers on the namespace's loopback.
# The program refuses to connect anywhere unless it stands in a named namespace with no
# default route (the check the end-to-end suites make): a broken netns-run fails the test
# instead of reaching the real networks.
CONNECT = """
import json, socket, errno, sys
sys.path.insert(0, %r)
from bench import in_private_namespace
if not in_private_namespace():
    sys.exit("not inside a private namespace: no connect made")
listener = socket.create_server(("192.168.137.20", 7778))
out = {}
for host in sys.argv[1:]:
    s = socket.socket()
    s.settimeout(0.5)
    try:
        s.connect((host, 7778))
        out[host] = "connected"
    except socket.timeout:
        out[host] = "timeout"
    except OSError as e:
        out[host] = errno.errorcode[e.errno]
    s.close()
print(json.dumps(out))
""" % str(ROOT / "tests" / "e2e")
HOSTS = ["192.168.137.5", "192.168.138.254", "192.168.137.20", "10.0.0.1", "203.0.113.1"]


@root_only
@pytest.mark.parametrize("options, expected", [
    ([], {"192.168.137.5": "timeout", "192.168.138.254": "timeout", "192.168.137.20": "connected",
          "10.0.0.1": "ENETUNREACH", "203.0.113.1": "ENETUNREACH"}),
    (["--refuse"], {"192.168.137.5": "ECONNREFUSED", "192.168.138.254": "ECONNREFUSED", "192.168.137.20": "connected",
                    "10.0.0.1": "ENETUNREACH", "203.0.113.1": "ENETUNREACH"}),
], ids=["black-hole", "refuse"])
def test_networks_inside(options, expected):
    p = netns_run("--addr", "192.168.137.20", *options, "--", sys.executable, "-c", CONNECT, *HOSTS)
    assert p.returncode == 0, p.stderr
    assert json.loads(p.stdout) == expected


@root_only
def test_nothing_leads_out():
    """No default route, no device but loopback and the veth pair that stays inside, a
    named namespace (the kind the suites and scripts check for), the --addr addresses on
    loopback."""
    seen = inside_python("""
import json, subprocess
run = lambda *a: subprocess.run(a, capture_output=True, text=True, check=True).stdout
links = sorted(l.split(": ")[1].split("@")[0] for l in run("ip", "-o", "link", "show").splitlines())
print(json.dumps({"default4": run("ip", "route", "show", "default"), "default6": run("ip", "-6", "route", "show", "default"),
                  "links": links, "name": run("ip", "netns", "identify").strip(),
                  "lo": sorted(l.split()[3] for l in run("ip", "-o", "-4", "addr", "show", "dev", "lo").splitlines())}))
""", "--addr", "192.168.137.20", "--addr", "127.0.0.9", "--name", "fisk-test-tools")
    assert seen == {"default4": "", "default6": "", "links": ["lo", "rndis0", "rndis0-peer"], "name": "fisk-test-tools",
                    "lo": ["127.0.0.1/8", "127.0.0.9/32", "192.168.137.20/32"]}
    assert "fisk-test-tools" not in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout


@root_only
def test_private_folders():
    """TMPDIR is a folder of its own, removed at the end; /tmp/.wine-UID a private tmpfs
    whose files the machine never sees."""
    seen = inside_python("""
import json, os, subprocess
d = f"/tmp/.wine-{os.getuid()}"
open(os.path.join(d, "server-mark"), "w").close()
fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--mountpoint", d], capture_output=True, text=True).stdout.strip()
print(json.dumps({"tmpdir": os.environ["TMPDIR"], "there": os.path.isdir(os.environ["TMPDIR"]), "fs": fs}))
""")
    assert seen["there"] and seen["fs"] == "tmpfs"
    assert Path(seen["tmpdir"]).name.startswith("netns-run.")
    assert not Path(seen["tmpdir"]).exists()
    assert not Path(f"/tmp/.wine-{os.getuid()}/server-mark").exists()


@root_only
@pytest.mark.parametrize("command, status", [
    ("exit 0", 0), ("exit 3", 3), ("exit 125", 125), ("kill -TERM $$", 128 + 15), ("kill -KILL $$", 128 + 9),
])
def test_exit_status_passes_through(command, status):
    assert netns_run("--", "sh", "-c", command).returncode == status


@root_only
def test_standard_input_passes_through():
    p = netns_run("--", "sh", "-c", "cat; echo end", input="from outside\n")
    assert (p.returncode, p.stdout) == (0, "from outside\nend\n")


@root_only
def test_nothing_left_running():
    """Whatever the command left (in a session of its own, deaf to SIGTERM) ends with it;
    so does the namespace."""
    seconds = f"{os.getpid()}.25"  # sleep's argument marks the processes of this test
    name = f"fisk-left-{os.getpid()}"
    p = netns_run("--name", name, "--", "sh", "-c",
                  f"setsid sleep {seconds} >/dev/null 2>&1 & "
                  f"sh -c 'trap \"\" TERM; exec sleep {seconds}' >/dev/null 2>&1 & "
                  f"sleep 0.3; ps -eo args | grep -c '^sleep {seconds}'")
    assert (p.returncode, p.stdout) == (0, "2\n"), p.stderr  # both were running as it ended
    assert processes_with(f"sleep {seconds}") == []
    assert name not in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout


@root_only
def test_killed_it_takes_everything_along(tmp_path):
    """netns-run killed with SIGKILL (no chance to clean up): the kernel ends what ran
    inside."""
    seconds = f"{os.getpid()}.5"
    name = f"fisk-killed-{os.getpid()}"
    p = subprocess.Popen([str(NETNS_RUN), "--name", name, "--", "sleep", seconds],
                         env=dict(os.environ, TMPDIR=str(tmp_path)), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):  # the namespace's set-up takes a second or two on a loaded machine
            if processes_with(f"sleep {seconds}"):
                break
            time.sleep(0.05)
        assert processes_with(f"sleep {seconds}"), "the command did not start"
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=10)
        for _ in range(100):
            if not processes_with(f"sleep {seconds}"):
                break
            time.sleep(0.05)
        assert processes_with(f"sleep {seconds}") == []
    finally:
        p.kill()
        # what a killed netns-run cannot remove itself: the namespace's name (and its TMPDIR, in tmp_path)
        subprocess.run(["ip", "netns", "del", name], capture_output=True)


@pytest.mark.parametrize("args, message", [
    ([], "no command given"),
    (["--"], "no command given"),
    (["--bogus", "--", "CMD"], "unknown option '--bogus'"),
    (["--addr", "300.1.2.3", "--", "CMD"], "not an IPv4 address"),
    (["--addr", "--", "CMD"], "not an IPv4 address"),
    (["--name", "a b", "--", "CMD"], "--name needs a name"),
])
def test_wrong_arguments(tmp_path, args, message):
    mark = tmp_path / "ran"
    p = netns_run(*[w for a in args for w in (["touch", str(mark)] if a == "CMD" else [a])])
    assert p.returncode == 2
    assert message in p.stderr.splitlines()[0], p.stderr
    assert not mark.exists()


@root_only
@pytest.mark.parametrize("how", ["not root", "name taken"])
def test_refuses_what_it_cannot_guarantee(tmp_path, how):
    mark = tmp_path / "ran"
    tmp_path.chmod(0o777)
    if how == "not root":
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", str(NETNS_RUN), "--", "touch", str(mark)]
    else:
        name = f"fisk-taken-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", name], check=True)
        command = [str(NETNS_RUN), "--name", name, "--", "touch", str(mark)]
    try:
        p = subprocess.run(command, capture_output=True, text=True, timeout=30)
    finally:
        if how == "name taken":
            subprocess.run(["ip", "netns", "del", name], check=True)
    assert p.returncode == 2, p.stderr
    assert "not running the command" in p.stderr
    assert not mark.exists()


def test_help():
    for tool in (NETNS_RUN, I386_WINE):
        p = subprocess.run([str(tool), "--help"], capture_output=True, text=True, timeout=10)
        assert (p.returncode, p.stderr) == (0, ""), tool
        assert f"{tool.name} " in p.stdout.splitlines()[0] or p.stdout.startswith(f"{tool.name}:"), p.stdout
        assert len(p.stdout.splitlines()) > 10, p.stdout
        assert "set -e" not in p.stdout, p.stdout  # the comment block only
    text = subprocess.run([str(I386_WINE), "--help"], capture_output=True, text=True).stdout
    assert "i386-wine setup DIR" in text and "i386-wine run DIR" in text


@pytest.mark.parametrize("args, message", [
    ([], "no command given"),
    (["bogus"], "unknown command 'bogus'"),
    (["setup"], "setup takes one folder"),
    (["setup", "a", "b"], "setup takes one folder"),
    (["run"], "run needs a folder and a command"),
    (["run", "DIR"], "no command given"),
    (["run", "DIR", "--"], "no command given"),
    (["run", "DIR", "--bogus", "--", "true"], "unknown option '--bogus'"),
    (["run", "DIR", "--bind"], "--bind needs a path"),
    (["run", "DIR", "--cwd"], "--cwd needs a path"),
])
def test_i386_wrong_arguments(tmp_path, args, message):
    d = tmp_path / "i386"
    p = subprocess.run([str(I386_WINE), *[str(d) if a == "DIR" else a for a in args]],
                       capture_output=True, text=True, timeout=10)
    assert p.returncode == 2
    assert p.stderr.splitlines()[0] == f"i386-wine: {message}", p.stderr
    assert "i386-wine setup DIR" in p.stderr  # then the usage
    assert not d.exists()


@root_only
def test_i386_run_only_inside_a_namespace(tmp_path):
    """Outside a private network namespace run refuses before it looks for the root;
    inside one (netns-run) it gets as far as the missing root."""
    d = tmp_path / "i386"
    outside = subprocess.run([str(I386_WINE), "run", str(d), "--", "wine", "x.exe"], capture_output=True, text=True)
    assert outside.returncode == 2
    assert "not inside a private network namespace" in outside.stderr
    inside = netns_run("--", str(I386_WINE), "run", str(d), "--", "wine", "x.exe")
    assert inside.returncode == 2
    assert f"no i386 root at {d}/i386root" in inside.stderr
    assert not d.exists()


@root_only
def test_i386_setup_says_each_stage_and_shows_the_log_only_on_failure(tmp_path):
    """setup with stand-ins for apt-get, without debootstrap on the PATH: the host's
    debootstrap is installed (a stage whose output stays in the log), then taking
    qemu-i386 fails: the terminal gets a line per stage and the log's last lines, the log
    everything. The stand-ins touch nothing of the machine's; setup stops before it
    registers anything with the kernel."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "apt-get").write_text("""#!/bin/sh
for i in $(seq 60); do echo "apt-get $* line $i"; done
case " $* " in *" download "*) echo "E: Unable to locate package qemu-user" >&2; exit 100 ;; esac
exit 0
""")
    (bin_dir / "apt-get").chmod(0o755)
    d = tmp_path / "i386"
    path = f"{bin_dir}:/usr/bin:/bin"  # no /usr/sbin: no debootstrap
    p = subprocess.run([str(I386_WINE), "setup", str(d)], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, PATH=path))
    assert p.returncode == 1, p.stdout + p.stderr
    lines = p.stdout.splitlines()
    assert lines[0] == f"i386-wine: making the i386 root in {d} (the installers' output: {d}/setup.log)"
    assert lines[1] == "i386-wine: debootstrap on the host (apt-get) ..."
    assert lines[2].startswith("i386-wine: debootstrap on the host (apt-get): done in 0 min ")
    assert lines[3:] == ["i386-wine: qemu-i386 from bookworm-backports ..."]
    assert "line" not in p.stdout
    err = p.stderr.splitlines()
    assert err[0] == f"i386-wine: qemu-i386 from bookworm-backports failed (status 100); the last lines of {d}/setup.log:"
    assert err[-1] == "    E: Unable to locate package qemu-user"
    assert len(err) == 41 and all("download" in line for line in err[1:-1]), p.stderr
    log = (d / "setup.log").read_text()
    assert "install -y -q debootstrap line 60" in log and "download qemu-user line 1\n" in log
    assert not (d / "qemu").exists() and not (d / "i386root").exists()
