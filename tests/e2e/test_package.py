"""The release archives of scripts/package, made from the builds the tests already have
(build/windows, build/windows-x86, build/release): their members, checksums and text
forms (checked by the windows suite); and, in each Windows suite for the package of its
own bitness (x64: windows, x86: windows-x86, under that build's Wine), the example
settings read by the collector from the unpacked package and the scheduled-task scripts,
from a package folder whose path holds a blank, "&" and Cyrillic letters.

Wine keeps a registered task under C:\\windows\\system32\\tasks but drops its triggers and
actions, so the definition is checked in fiskarium-task.xml and Wine shows only that
schtasks accepts it, registers it and removes it."""
import hashlib
import json
import re
import shlex
import subprocess
import tarfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

from bench import run_windows
from conftest import missing, winpath
from scenario import ROOT, VERSION

MONITORING = ["monitoring/zabbix/fiskarium-template.yaml", "monitoring/zabbix/fiskarium-agent.conf",
              "monitoring/prometheus/fiskarium-rules.yml", "monitoring/prometheus/fiskarium-rules.test.yml",
              "monitoring/icinga2/fiskarium.conf", "monitoring/nagios/fiskarium.cfg"]
WINDOWS_MEMBERS = ["fiskarium.exe", "fiskarium-report.exe", "install-task.cmd", "uninstall-task.cmd",
                   "connect.example.json", "service.example.json", "README.ru.txt", *MONITORING, "SHA256SUMS"]
BITNESS = {  # archive -> what file(1) says of its programs
    f"fiskarium-{VERSION}-windows-x64.zip": "PE32+ executable (console) x86-64, for MS Windows",
    f"fiskarium-{VERSION}-windows-x86.zip": "PE32 executable (console) Intel 80386, for MS Windows",
}
LINUX_ARCHIVE = f"fiskarium-report-{VERSION}-linux-x86_64.tar.gz"
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


def package(builds, out):
    subprocess.run([str(ROOT / "scripts" / "package"), "--builds-from", str(builds), "--out", str(out)],
                   check=True, capture_output=True, timeout=300)
    return out


PACKAGE = {"windows": f"fiskarium-{VERSION}-windows-x64.zip", "windows-x86": f"fiskarium-{VERSION}-windows-x86.zip"}


@pytest.fixture(scope="module")
def dist(flavour, build_dir, tmp_path_factory):
    if flavour == "native":
        pytest.skip("the packages are made from the Windows builds")
    builds = build_dir.parent
    for need in [builds / "windows" / "fiskarium.exe", builds / "windows-x86" / "fiskarium.exe",
                 builds / "release" / "fiskarium-report"]:
        if not need.is_file():
            missing(f"{need} is not built (scripts/test builds it)")
    return package(builds, tmp_path_factory.mktemp("dist"))


def unpack(archive, where):
    where.mkdir(parents=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(where)
    return where


@pytest.fixture(scope="module")
def archives(flavour, dist):
    """The archives, for the checks of the whole: by the windows suite alone."""
    if flavour != "windows":
        pytest.skip("the archives as a whole are checked by the windows suite")
    return dist


def test_archives(archives, tmp_path):
    dist = archives
    assert sorted(p.name for p in dist.iterdir()) == sorted([*BITNESS, LINUX_ARCHIVE])

    for name, described in BITNESS.items():
        with zipfile.ZipFile(dist / name) as z:
            assert z.namelist() == WINDOWS_MEMBERS, name
        folder = unpack(dist / name, tmp_path / name)
        r = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
        assert r.returncode == 0, r.stdout + r.stderr
        assert r.stdout.splitlines() == [f"{m}: OK" for m in WINDOWS_MEMBERS[:-1]]
        for exe in ("fiskarium.exe", "fiskarium-report.exe"):
            kind = subprocess.run(["file", "-b", str(folder / exe)], capture_output=True, text=True).stdout
            assert kind.startswith(described), f"{name}: {exe}: {kind}"

    with tarfile.open(dist / LINUX_ARCHIVE) as t:
        members = t.getmembers()
        assert [(m.name, m.isfile(), m.mode, m.uid, m.gid) for m in members] == \
            [("fiskarium-report", True, 0o755, 0, 0)] + [(name, True, 0o644, 0, 0) for name in MONITORING]
        for m in members:
            t.extract(m, tmp_path / "linux")
        for name in MONITORING:
            assert (tmp_path / "linux" / name).read_bytes() == (ROOT / name).read_bytes(), name
    program = tmp_path / "linux" / "fiskarium-report"
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                        subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True).stdout)
    assert set(needed) <= {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libz.so.1"}, needed
    r = subprocess.run([str(program), "--version"], capture_output=True, text=True)
    assert (r.returncode, r.stdout) == (0, f"fiskarium-report {VERSION}\n"), r


def test_text_members(archives):
    dist = archives
    with zipfile.ZipFile(dist / next(iter(BITNESS))) as z:
        files = {n: z.read(n) for n in WINDOWS_MEMBERS}
    for name, data in files.items():
        if name.endswith(".exe") or name == "SHA256SUMS":
            continue
        if name in MONITORING:
            # read on the Linux servers of the monitoring systems: as in the tree, LF
            assert data == (ROOT / name).read_bytes() and b"\r" not in data, name
            continue
        assert b"\n" not in data.replace(b"\r\n", b""), f"{name}: a line end other than CRLF"
    readme = files["README.ru.txt"]
    assert readme.startswith(b"\xef\xbb\xbf"), "README.ru.txt has no UTF-8 byte-order mark"
    assert "Сообщения журнала" in readme[3:].decode("utf-8")
    for script in ("install-task.cmd", "uninstall-task.cmd"):
        assert "Ошибка" in files[script].decode("cp866"), f"{script} is not in code page 866"
    assert files["install-task.cmd"].count(b'set /p "=\xff\xfe"') == 2, "the byte-order mark bytes are not FF FE"
    for example in ("connect.example.json", "service.example.json"):
        assert not files[example].startswith(b"\xef\xbb\xbf")
        json.loads(files[example])


def test_same_bytes_again(archives, build_dir, tmp_path):
    """A second packing of the same programs, later, gives the same bytes: nothing in the
    archives comes from the clock or the folder they are made in."""
    time.sleep(2)  # beyond the two-second resolution of zip times
    again = package(build_dir.parent, tmp_path / "elsewhere" / "dist")
    for archive in archives.iterdir():
        assert hashlib.sha256((again / archive.name).read_bytes()).hexdigest() == \
            hashlib.sha256(archive.read_bytes()).hexdigest(), archive.name


@pytest.fixture(scope="module")
def package_folder(flavour, dist, tmp_path_factory):
    """The package of the suite's bitness unpacked into a folder whose path holds a blank,
    "&" and Cyrillic letters."""
    return unpack(dist / PACKAGE[flavour], tmp_path_factory.mktemp("pkg") / "Касса & склад")


def test_programs_of_the_package_run(wine, package_folder, tmp_path):
    """The collector reads the example settings; the report starts."""
    wine.ports({})
    work = tmp_path / "рабочая папка"
    work.mkdir()
    (work / "connect.json").write_bytes((package_folder / "connect.example.json").read_bytes())
    (work / "service.json").write_bytes((package_folder / "service.example.json").read_bytes())
    r = wine.run([package_folder / "fiskarium.exe"], cwd=work, timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    out = r.stdout.decode("utf-8")
    for line in ["Логирование настроено. Уровень: , ротация: 7 дней. Файл: logs\\fiskarium.log",
                 "Найден файл конфигурации 'connect.json'. Запускаю стационарный режим...",
                 "Найдено 2 конфигураций для Штрих-М. Начинаю опрос...",
                 "--- Опрашиваю устройство: {ConnectionType:0 IPAddress: TCPPort:0 ComName:COM3 ComNumber:3 BaudRate:6} ---",
                 "--- Опрашиваю устройство: {ConnectionType:6 IPAddress:192.168.137.20 TCPPort:7778 ComName: ComNumber:0 "
                 "BaudRate:0} ---"]:
        assert re.search(rf"^\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d {re.escape(line)}$", out, re.M), line
    assert (work / "logs" / "fiskarium.log").is_file()

    r = wine.run([package_folder / "fiskarium-report.exe", "--version"], cwd=work)
    assert (r.returncode, r.stdout.decode()) == (0, f"fiskarium-report {VERSION}\n")


class Task:
    """The task scripts of one package folder under Wine."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        self.registered = wine.prefix / "drive_c" / "windows" / "system32" / "tasks" / "fiskarium"

    def run(self, script, *args):
        """Runs the script by cmd on a terminal: like Windows, Wine's cmd reads and prints
        a script's bytes in the console's code page, and it has a console only there."""
        line = shlex.join([self.wine.wine_run, "cmd", "/c", script, *args])
        p = run_windows(["script", "-qec", line, "/dev/null"], env=self.wine.env, cwd=self.folder, timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")

    def definition(self):
        data = (self.folder / "fiskarium-task.xml").read_bytes()
        assert data.startswith(b"\xff\xfe"), f"not UTF-16LE with a byte-order mark: {data[:8]!r}"
        return ET.fromstring(data.decode("utf-16"))


def field(task, path):
    return task.findtext(path, namespaces=TASK_NS)


def echo(wine, text):
    return wine.run(["cmd", "/c", f"echo {text}"]).stdout.decode().strip()


def test_scheduled_task(wine, package_folder, tmp_path):
    task = Task(wine, package_folder)
    host, user = echo(wine, "%COMPUTERNAME%"), echo(wine, r"%USERDOMAIN%\%USERNAME%")
    exe = f'"{winpath(package_folder)}\\fiskarium.exe"'
    share_like = tmp_path / "общая папка" / host

    alone = tmp_path / "без программы"
    alone.mkdir()
    (alone / "install-task.cmd").write_bytes((package_folder / "install-task.cmd").read_bytes())
    status, out = Task(wine, alone).run("install-task.cmd")
    assert status == 1, out
    assert not task.registered.exists() and not (alone / "fiskarium-task.xml").exists()

    cases = [  # arguments, the working directory and the start time it registers
        ([winpath(package_folder), "09:30"], winpath(package_folder), "09:30"),
        (["", "10:45"], winpath(package_folder), "10:45"),  # replaces it; "" keeps the default folder
        ([], winpath(package_folder), "09:00"),
        ([winpath(tmp_path / "общая папка") + "\\%COMPUTERNAME%"], winpath(share_like), "09:00"),
    ]
    for args, workdir, start in cases:
        status, out = task.run("install-task.cmd", *args)
        assert status == 0, out
        assert task.registered.is_file(), out
        xml = task.definition()
        assert field(xml, "t:Actions/t:Exec/t:Command") == exe
        assert field(xml, "t:Actions/t:Exec/t:WorkingDirectory") == workdir
        assert field(xml, "t:Triggers/t:CalendarTrigger/t:StartBoundary").endswith(f"T{start}:00")
        assert field(xml, "t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval") == "1"
        assert field(xml, "t:Principals/t:Principal/t:UserId") == user
        assert field(xml, "t:Principals/t:Principal/t:LogonType") == "S4U"
    assert share_like.is_dir(), "the working directory was not made"

    kept = (package_folder / "fiskarium-task.xml").read_bytes()
    for args in [["", "24:00"], ["", "9:30"], ["", "09:60"], ["", "ab:cd"], ["", "09:300"], ["a", "09:00", "c"]]:
        status, out = task.run("install-task.cmd", *args)
        assert status == 2, (args, out)
    assert (package_folder / "fiskarium-task.xml").read_bytes() == kept, "a refused call changed the definition"

    status, out = task.run("uninstall-task.cmd")
    assert status == 0, out
    assert not task.registered.exists()
    assert (package_folder / "fiskarium-task.xml").read_bytes() == kept
    status, out = task.run("uninstall-task.cmd")
    assert status == 1, out
