"""The release archives of scripts/package, made from the builds the tests already have
(build/windows, build/windows-x86, build/release): their members, checksums and text
forms; the example settings read by the collector from an unpacked package; and the
scheduled-task scripts under Wine, from a package folder whose path holds a blank, "&"
and Cyrillic letters.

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

from conftest import winpath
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


@pytest.fixture(scope="module")
def dist(flavour, build_dir, tmp_path_factory):
    if flavour != "windows":
        pytest.skip("the packages are made from the windows builds")
    builds = build_dir.parent
    for need in [builds / "windows-x86" / "fiskarium.exe", builds / "release" / "fiskarium-report"]:
        if not need.is_file():
            pytest.skip(f"{need} is not built (scripts/test builds it)")
    return package(builds, tmp_path_factory.mktemp("dist"))


def unpack(archive, where):
    where.mkdir(parents=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(where)
    return where


def test_archives(dist, tmp_path):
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


def test_text_members(dist):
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


def test_same_bytes_again(dist, build_dir, tmp_path):
    """A second packing of the same programs, later, gives the same bytes: nothing in the
    archives comes from the clock or the folder they are made in."""
    time.sleep(2)  # beyond the two-second resolution of zip times
    again = package(build_dir.parent, tmp_path / "elsewhere" / "dist")
    for archive in dist.iterdir():
        assert hashlib.sha256((again / archive.name).read_bytes()).hexdigest() == \
            hashlib.sha256(archive.read_bytes()).hexdigest(), archive.name


@pytest.fixture(scope="module")
def x64_folder(dist, tmp_path_factory):
    """The x64 package unpacked into a folder whose path holds a blank, "&" and Cyrillic."""
    return unpack(dist / f"fiskarium-{VERSION}-windows-x64.zip", tmp_path_factory.mktemp("pkg") / "Касса & склад")


def test_programs_of_the_package_run(wine, x64_folder, tmp_path):
    """The collector reads the example settings; the report starts."""
    wine.ports({})
    work = tmp_path / "рабочая папка"
    work.mkdir()
    (work / "connect.json").write_bytes((x64_folder / "connect.example.json").read_bytes())
    (work / "service.json").write_bytes((x64_folder / "service.example.json").read_bytes())
    r = wine.run([x64_folder / "fiskarium.exe"], cwd=work, timeout=120)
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

    r = wine.run([x64_folder / "fiskarium-report.exe", "--version"], cwd=work)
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
        p = subprocess.run(["script", "-qec", line, "/dev/null"], cwd=self.folder, env=self.wine.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")

    def definition(self):
        data = (self.folder / "fiskarium-task.xml").read_bytes()
        assert data.startswith(b"\xff\xfe"), f"not UTF-16LE with a byte-order mark: {data[:8]!r}"
        return ET.fromstring(data.decode("utf-16"))


def field(task, path):
    return task.findtext(path, namespaces=TASK_NS)


def echo(wine, text):
    return wine.run(["cmd", "/c", f"echo {text}"]).stdout.decode().strip()


def test_scheduled_task(wine, x64_folder, tmp_path):
    task = Task(wine, x64_folder)
    host, user = echo(wine, "%COMPUTERNAME%"), echo(wine, r"%USERDOMAIN%\%USERNAME%")
    exe = f'"{winpath(x64_folder)}\\fiskarium.exe"'
    share_like = tmp_path / "общая папка" / host

    alone = tmp_path / "без программы"
    alone.mkdir()
    (alone / "install-task.cmd").write_bytes((x64_folder / "install-task.cmd").read_bytes())
    status, out = Task(wine, alone).run("install-task.cmd")
    assert status == 1, out
    assert not task.registered.exists() and not (alone / "fiskarium-task.xml").exists()

    cases = [  # arguments, the working directory and the start time it registers
        ([winpath(x64_folder), "09:30"], winpath(x64_folder), "09:30"),
        (["", "10:45"], winpath(x64_folder), "10:45"),  # replaces it; "" keeps the default folder
        ([], winpath(x64_folder), "09:00"),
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

    kept = (x64_folder / "fiskarium-task.xml").read_bytes()
    for args in [["", "24:00"], ["", "9:30"], ["", "09:60"], ["", "ab:cd"], ["", "09:300"], ["a", "09:00", "c"]]:
        status, out = task.run("install-task.cmd", *args)
        assert status == 2, (args, out)
    assert (x64_folder / "fiskarium-task.xml").read_bytes() == kept, "a refused call changed the definition"

    status, out = task.run("uninstall-task.cmd")
    assert status == 0, out
    assert not task.registered.exists()
    assert (x64_folder / "fiskarium-task.xml").read_bytes() == kept
    status, out = task.run("uninstall-task.cmd")
    assert status == 1, out
