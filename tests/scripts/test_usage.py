"""Every script in scripts/ answers -h and --help with its usage and does nothing else,
and takes a wrong argument for an error (status 2, the usage on the standard error
stream), before it installs, builds or starts anything. Stand-ins for the programs that
do the work (package manager, sudo, CMake, Wine, ip, git) record any call.

A script that needs root for a step runs it through sudo for another user, saying so."""
import os
import pty
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = ROOT / "scripts"
WORKERS = ["apt-get", "dpkg-query", "dpkg-source", "sudo", "cmake", "ctest", "ninja", "wine", "wineboot", "wineserver", "ip",
           "git", "unshare", "flock"]


def commands():
    """Each command of scripts/: the executable files, and the Python helpers (run with
    python3)."""
    out = []
    for p in sorted(SCRIPTS.iterdir()):
        if p.suffix == ".py":
            out.append(pytest.param(["/usr/bin/python3", str(p)], id=p.name))
        elif p.is_file() and os.access(p, os.X_OK):
            out.append(pytest.param([str(p)], id=p.name))
    return out


@pytest.fixture
def standins(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "calls"
    for name in WORKERS:
        (bin_dir / name).write_text(f'#!/bin/sh\necho "{name} $*" >> "{calls}"\nexit 0\n')
        (bin_dir / name).chmod(0o755)

    def run(command, *args, env=None):
        e = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", **(env or {}))
        p = subprocess.run([*command, *args], env=e, capture_output=True, text=True, timeout=30,
                           stdin=subprocess.DEVNULL, cwd=tmp_path)
        return p, calls.read_text().splitlines() if calls.exists() else []

    run.bin_dir = bin_dir
    return run


@pytest.mark.parametrize("command", commands())
def test_help(standins, command):
    for flag in ("-h", "--help"):
        p, calls = standins(command, flag)
        assert (p.returncode, p.stderr, calls) == (0, "", []), flag
        assert "usage" in p.stdout.lower() or f"scripts/{Path(command[-1]).name}" in p.stdout, p.stdout
        assert len(p.stdout.splitlines()) >= 3, p.stdout  # what it does, not only a synopsis


@pytest.mark.parametrize("command", commands())
def test_wrong_argument(standins, command):
    p, calls = standins(command, "--no-such-option")
    assert (p.returncode, calls) == (2, []), p.stdout + p.stderr
    if command[0].endswith("python3") or p.stderr.startswith("usage:"):
        assert p.stderr.startswith("usage:"), p.stderr  # argparse: the short usage, then the error
    else:
        # the message naming the option, then the whole usage
        assert "'--no-such-option'" in p.stderr.splitlines()[0], p.stderr
        assert standins(command, "--help")[0].stdout in p.stderr


@pytest.mark.parametrize("script, args", [
    ("test", ["-R"]), ("test", ["-k"]), ("test", ["--native", "extra"]),
    ("tsan", ["many"]), ("fuzz", ["0"]), ("fuzz", ["60", "no_such_target"]), ("bench", ["--runs", "x"]),
    ("demo", ["--windows", "extra"]), ("bootstrap", ["extra"]), ("wine-run", []), ("wine-x86-run", []),
    ("test-x86", ["-k"]), ("test-x86", ["--setup", "extra"]),
])
def test_wrong_values(standins, script, args):
    p, calls = standins([str(SCRIPTS / script)], *args)
    assert (p.returncode, calls) == (2, []), p.stderr
    assert p.stderr.strip(), "no message"


def test_not_root_goes_through_sudo(standins):
    """wine-run outside a namespace, as a user: the checkout's netns-run (which gives it a
    process namespace of its own too) through sudo, with the environment kept, and a
    line that says so."""
    bin_dir = standins.bin_dir
    (bin_dir / "id").write_text("#!/bin/sh\necho 1000\n")
    (bin_dir / "ip").write_text("#!/bin/sh\necho 'default via 10.0.0.1 dev eth0'\n")
    for f in ("id", "ip"):
        (bin_dir / f).chmod(0o755)
    p, calls = standins([str(SCRIPTS / "wine-run")], "prog.exe", "a b")
    assert p.returncode == 0, p.stderr
    assert len(calls) == 1, calls
    words = calls[0].split()
    assert words[:2] == ["sudo", "--preserve-env"], calls
    assert Path(words[2]).resolve() == ROOT / "tools" / "netns" / "netns-run", calls
    assert words[3:] == ["--", str(SCRIPTS / "wine-run"), "prog.exe", "a", "b"], calls
    assert "wine-run: not root: running netns-run through sudo" in p.stderr


@pytest.mark.parametrize("terminal", [False, True], ids=["redirected", "terminal"])
def test_demo_headings_bold_only_on_a_terminal(standins, tmp_path, terminal):
    """The demo's headings carry terminal codes only when its output is a terminal. (With
    the stand-ins, bootstrap finds nothing installed and the demo stops after its first
    step.)"""
    env = dict(os.environ, PATH=f"{standins.bin_dir}:{os.environ['PATH']}",
               FISK_POLICY_RC_D=str(tmp_path / "policy-rc.d"), FISK_DEBIAN_SRC_DIR=str(tmp_path / "src"))
    command = [str(SCRIPTS / "demo")]
    if terminal:
        master, slave = pty.openpty()
        p = subprocess.run(command, env=env, stdout=slave, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                           timeout=60, cwd=tmp_path)
        os.close(slave)
        out = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other side is closed: all read
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        text = out.decode()
    else:
        p = subprocess.run(command, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=60, cwd=tmp_path)
        text = p.stdout
    assert p.returncode != 0  # bootstrap: "sqlite3 is not installed"
    heading = "### bootstrap (Debian packages)"
    if terminal:
        assert f"\033[1m{heading}\033[0m" in text, text
    else:
        assert text.startswith(f"\n{heading}\n"), text
        assert "\033" not in text, text
