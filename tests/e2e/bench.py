"""Simulated registers for end-to-end tests: a bench file, the regsim program serving it.

    from bench import Bench, full_register, tcp_register, serial_register

    with Bench([tcp_register("127.0.0.20:7778", **full_register(serial="0012345678"))], tmp_path) as b:
        ...  # regsim has printed "ready": every listener and port is open

Bench.start() writes the bench file and returns once regsim printed "ready"; stop()
ends regsim with SIGTERM and checks that it exited with status 0. Addresses other than
127.x are only for runs inside a private network namespace (netns-run --addr).

The driver emulator's journal (DRVEMU_JOURNAL) is read with read_journal(); the serial
ports the emulator opens are set with linux_ports() (FISKARIUM_DOSDEVICES) or, under
Wine, with WineSession.ports() (a prefix's dosdevices and SERIALCOMM). wine_session()
gives the session of a Windows build.
"""
import contextlib
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# How the programs of each Windows build run: the x86_64 build under the host's Wine, the
# i686 build under 32-bit Wine in an i386 root through qemu-i386.
WINE_RUNNERS = {"windows": ROOT / "scripts" / "wine-run", "windows-x86": ROOT / "scripts" / "wine-x86-run"}


def find_regsim(build_dir=None):
    """The regsim program: $FISK_REGSIM, else the given build directory's, else the
    release or dev build's (the Windows builds have none: regsim is a Linux program)."""
    candidates = []
    if os.environ.get("FISK_REGSIM"):
        candidates.append(Path(os.environ["FISK_REGSIM"]))
    if build_dir is not None:
        candidates.append(Path(build_dir) / "regsim")
    candidates += [ROOT / "build" / "release" / "regsim", ROOT / "build" / "dev" / "regsim"]
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return c
    raise FileNotFoundError("regsim not found (build the dev or release preset, or set FISK_REGSIM)")


def date(text):
    """A VT_DATE value: "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"."""
    return {"date": text}


def typed(vt, value=None, utf16=None):
    """A value of any VARIANT type by its code, e.g. typed(8, " 16 ") or typed(5, 4.2)."""
    v = {"vt": vt}
    if utf16 is not None:
        v["utf16"] = list(utf16)
    elif value is not None:
        v["value"] = value
    return v


def full_register(
    model="ШТРИХ-М-01Ф",
    serial="0012345678",
    rnm="0000000001012345",
    inn="7700000000",
    organization="ООО Ромашка",
    address="г. Москва, ул. Тверская, д. 1",
    ofd="ООО Такском",
    fn_serial="9999078900001234",
    registered=("2024-03-05", "14:07:09"),
    fn_end="2025-03-05 00:00:00",
    fn_implementation="fn-2",
    soft_date="2023-01-10",
    work_mode=16,
    work_mode_ex=1,
    license_text="FFFF0100",
    ffd_code="4",
):
    """The "answers" and "tables" of a register that answers every question of the
    collector; pass a value to change it."""
    return {
        "answers": {
            "GetDeviceMetrics": {"UDescription": model},
            "GetECRStatus": {"ECRSoftDate": date(soft_date), "WorkMode": work_mode, "WorkModeEx": work_mode_ex},
            "ReadFeatureLicenses": {"License": license_text},
            "FNGetFiscalizationResult": {
                "KKTRegistrationNumber": rnm,
                "INN": inn,
                "Date": date(registered[0]),
                "Time": registered[1],
            },
            "FNGetSerial": {"SerialNumber": fn_serial},
            "FNGetExpirationTime": {"Date": date(fn_end)},
            "FNGetImplementation": {"FNImplementation": fn_implementation},
        },
        "tables": {"18.1.1": serial, "18.1.7": organization, "18.1.9": address, "18.1.10": ofd, "17.1.17": ffd_code},
    }


def tcp_register(endpoint, **keys):
    """A register listening on "IPv4:port"; keys as in the bench file."""
    return {"tcp": endpoint, **keys}


def serial_register(link, bauds=(115200,), **keys):
    """A register behind a pseudo-terminal that regsim links at `link`, answering only at
    these speeds."""
    return {"serial": {"link": str(link), "bauds": list(bauds)}, **keys}


class Bench:
    def __init__(self, registers, directory, regsim=None, name="bench.json"):
        self.registers = registers
        self.directory = Path(directory)
        self.path = self.directory / name
        self.regsim = Path(regsim) if regsim else find_regsim()
        self.process = None
        self.stderr_path = self.directory / (name + ".stderr")

    def start(self, timeout=30):
        hosts = {r["tcp"].rpartition(":")[0] for r in self.registers if r.get("tcp")}
        if any(not h.startswith("127.") for h in hosts) and not in_private_namespace():
            raise RuntimeError(f"a bench at {sorted(hosts)} runs only inside netns-run")
        self.directory.mkdir(parents=True, exist_ok=True)
        self.path.write_text(json.dumps({"registers": self.registers}, ensure_ascii=False), encoding="utf-8")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            [str(self.regsim), str(self.path)], stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL
        )
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                self._abort()
                raise TimeoutError(f"regsim did not get ready within {timeout} s")
            chunk = os.read(self.process.stdout.fileno(), 1)
            if not chunk:
                status = self.process.wait()
                self._stderr.close()
                raise RuntimeError(f"regsim ended with status {status}: {self.stderr_path.read_text(errors='replace')}")
            line += chunk
        if line != b"ready\n":
            self._abort()
            raise RuntimeError(f"regsim printed {line!r} instead of ready")
        return self

    def stop(self, timeout=30):
        """SIGTERM, then the exit status must be 0."""
        if self.process is None:
            return
        p, self.process = self.process, None
        p.send_signal(signal.SIGTERM)
        try:
            status = p.wait(timeout)
        finally:
            p.stdout.close()
            self._stderr.close()
        if status != 0:
            raise RuntimeError(f"regsim ended with status {status}: {self.stderr_path.read_text(errors='replace')}")

    def _abort(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self._stderr.close()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def read_journal(path):
    """The driver emulator's journal lines as dicts (an absent file: none)."""
    path = Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line]


def refused_puts(events):
    return [e for e in events if e["event"] == "put-refused"]


def linux_ports(directory, ports):
    """Serial ports for the Linux emulator: directory/comN -> link for each {N: link}.
    Give the directory to the program as FISKARIUM_DOSDEVICES."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    for old in d.glob("com*"):
        old.unlink()
    for number, link in ports.items():
        (d / f"com{number}").symlink_to(link)
    return d


def in_private_namespace():
    """True inside a network namespace of the kind netns-run makes: a named one (ip netns),
    never this machine's own, with no default route. Whatever runs there and connects to
    the RNDIS networks reaches only what the namespace holds."""
    named = subprocess.run(["ip", "netns", "identify"], capture_output=True, text=True)
    if named.returncode != 0 or named.stdout.strip() == "":
        return False
    default = subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True)
    return default.returncode == 0 and default.stdout.strip() == ""


# Wine's own line when the process ends (ExitProcess) while another of its threads (the
# update check, which is neither waited for nor stopped) is inside a call to the wine
# server: written by Wine to the Unix standard error stream, not by the program, and
# unknown on Windows itself. The one difference in the streams between the flavours.
WINE_CLIENT_ERROR = re.compile(rb"^wine client error:[0-9a-f]+: [^\n]*\n", re.M)

# The runs started again because Wine failed to start the program (run_windows), one
# text each; tests/suite_report.py puts them into the suite's counts and fails a suite
# that had more than one.
WINE_RESTARTS = []


def wine_failed_to_start(returncode, stdout, stderr):
    """What CI saw once when Wine failed to start a program: exit status 1 and no output
    at all, but for a line of Wine's own (WINE_CLIENT_ERROR)."""
    return returncode == 1 and stdout == b"" and WINE_CLIENT_ERROR.sub(b"", stderr) == b""


def run_windows(command, env, cwd=None, timeout=300):
    """The one way the tests run a Windows program under Wine (command: Wine's runner and
    the program, maybe behind a wrapper such as setpriv ... -- or unshare ... --): a
    CompletedProcess with both streams as bytes. Output goes through files, not pipes:
    processes the wine server starts on the way may inherit the handles and outlive the
    program.

    A run that ends as wine_failed_to_start() says never reached the program: the
    collector, the report and the test programs all print before they can fail, and
    Wine's own regsvr32, reg and cmd say why they fail. It is started once more, and
    counted in WINE_RESTARTS (tests/suite_report.py shows them in the suite's counts and
    fails a suite with more than one); a program that really cannot start fails the
    second time too."""
    def once():
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([str(c) for c in command], env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=err, timeout=timeout, cwd=cwd)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())

    result = once()
    if not wine_failed_to_start(result.returncode, result.stdout, result.stderr):
        return result
    WINE_RESTARTS.append(f"{' '.join(result.args)} (in {cwd or os.getcwd()}): exit status 1, no output"
                         + (f"; Wine: {result.stderr.decode(errors='replace').strip()}" if result.stderr else ""))
    return once()


class WineSession:
    """One wine server session in a prefix, for runs that must share it.

    Wine lists the serial ports anew (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM and the
    prefix's dosdevices/comN, COM1 leading to the host's /dev/ttyS0) whenever its server
    starts. The session keeps one idle Windows program running, so that the server and the
    ports set by ports() last until the session ends; then it waits for the server to end
    and save the registry. Only inside a private network namespace (netns-run), where every
    Wine run reaches the same, private wine server."""

    def __init__(self, prefix, wine_run=WINE_RUNNERS["windows"]):
        self.prefix = Path(prefix)
        self.wine_run = str(wine_run)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        self.keeper = None
        self.port_links = None

    def run(self, args, check=False, timeout=300, env=None, cwd=None, wrapper=()):
        """A Windows program (or Wine's own: regsvr32, reg) in this session, in the working
        directory cwd; `wrapper` (a command such as setpriv ... --) starts Wine (see
        run_windows)."""
        e = dict(self.env)
        e.update(env or {})
        result = run_windows([*wrapper, self.wine_run, *map(str, args)], env=e, timeout=timeout, cwd=cwd)
        if check and result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, result.args, result.stdout, result.stderr)
        return result

    def __enter__(self):
        if not in_private_namespace():
            raise RuntimeError("a Wine session for the bench runs only inside netns-run")
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.run(["cmd.exe", "/c", "exit"], check=True)  # makes the prefix on first use
        self._start()
        return self

    def __exit__(self, *exc):
        self._stop()

    def _start(self):
        self.keeper = subprocess.Popen([self.wine_run, "cmd.exe"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["reg", "query", r"HKLM\HARDWARE\DEVICEMAP"], check=True)  # the session is up
        if self.keeper.poll() is not None:
            raise RuntimeError(f"the Wine session's idle program ended at once (status {self.keeper.returncode})")

    def _stop(self):
        self.keeper.stdin.close()
        try:
            self.keeper.wait(60)
        finally:
            subprocess.run([self.wine_run, "wineserver", "-w"], env=self.env, timeout=120)

    @contextlib.contextmanager
    def paused(self):
        """The session's wine server ended, its registry saved, for a while: runs with a
        wine server of their own may use the prefix meanwhile. Afterwards the session goes
        on with the ports it had."""
        self._stop()
        try:
            yield self.prefix
        finally:
            self._start()
            if self.port_links is not None:
                self.ports(self.port_links)

    def no_driver(self, dll):
        """No "AddIn.DrvFR" in the prefix: the registration of `dll` (the Windows path of
        drvemu.dll) removed, and any other left by a run that stopped half-way (a unit
        test's scripted class, in the build's shared prefix)."""
        self.run(["regsvr32", "/s", "/u", dll])
        for root in (r"HKCU\Software\Classes", r"HKLM\Software\Classes"):
            self.run(["reg", "delete", root + r"\AddIn.DrvFR", "/f"])

    SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

    def ports(self, ports):
        """Exactly these serial ports, {n: link}: COMn in SERIALCOMM and dosdevices/comn."""
        self.port_links = dict(ports)
        self.run(["reg", "delete", self.SERIALCOMM, "/va", "/f"])
        for number in ports:
            self.run(["reg", "add", self.SERIALCOMM, "/v", rf"\Device\Serial{number}", "/d", f"COM{number}", "/f"],
                     check=True)
        dosdevices = self.prefix / "dosdevices"
        for old in dosdevices.glob("com*"):
            old.unlink()
        for number, link in ports.items():
            (dosdevices / f"com{number}").symlink_to(link)

    def serial_ports(self):
        """The port names SERIALCOMM lists now."""
        r = self.run(["reg", "query", self.SERIALCOMM])
        return [line.split()[-1] for line in r.stdout.decode(errors="replace").splitlines() if "REG_SZ" in line]


def wine_session(flavour, build_dir):
    """The WineSession of a Windows build, in the one prefix of its build tree,
    BUILD/wine-prefix, that all its runs share: its unit tests, its suites, the demo and
    the bench (making a prefix takes about half a minute). Whoever registers drvemu.dll
    there removes it again (a unit test looks for a driver that is not installed), and a
    suite that must start without it calls no_driver() first."""
    return WineSession(Path(build_dir) / "wine-prefix", wine_run=WINE_RUNNERS[flavour])
