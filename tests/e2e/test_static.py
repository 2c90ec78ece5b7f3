"""The Windows files as a workstation receives them, checked without running them: the
x86_64 build and the i686 build (both also run by the scenarios: the i686 one under
32-bit Wine through qemu-i386, in the windows-x86 build's own suite). Each is a
self-contained PE file of its architecture that imports system DLLs only, and
drvemu.dll exports the four entry points of an in-process COM server by their plain
names, so that regsvr32 and COM find them (i686 would otherwise export decorated names
such as DllGetClassObject@12). Each product executable carries its file information
(version resource and application manifest) and nothing that ties its bytes to the
build: no link time, no build path."""
import re
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile
import pytest

from conftest import missing
from scenario import ROOT, VERSION

SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "ws2_32.dll", "msvcrt.dll",
               "user32.dll", "shell32.dll"}
COM_SERVER_EXPORTS = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}

ARCHES = {
    # build: (objdump, objdump's format name, what file(1) says)
    "x86_64": ("x86_64-w64-mingw32-objdump", "pei-x86-64", "PE32+ executable {kind} x86-64, for MS Windows"),
    "i686": ("i686-w64-mingw32-objdump", "pei-i386", "PE32 executable {kind} Intel 80386, for MS Windows"),
}
FILES = {"fiskarium.exe": "(console)", "fiskarium-report.exe": "(console)", "drvemu.dll": "(DLL) (console)"}


@pytest.fixture(scope="module")
def builds(request, flavour, build_dir):
    if flavour != "windows":
        pytest.skip("the Windows files are checked with the windows build")
    x86 = request.config.getoption("--x86-build-dir")
    x86 = Path(x86).resolve() if x86 else build_dir.parent / "windows-x86"
    return {"x86_64": build_dir, "i686": x86}


@pytest.mark.parametrize("arch", sorted(ARCHES))
@pytest.mark.parametrize("name", sorted(FILES))
def test_pe_file(builds, arch, name):
    path = builds[arch] / name
    if arch == "i686" and not builds[arch].is_dir():
        missing(f"no i686 build at {builds[arch]} (cmake --preset windows-x86 && cmake --build --preset windows-x86)")
    assert path.is_file(), f"{path} was not built"
    objdump, fmt, described = ARCHES[arch]

    kind = subprocess.run(["file", "-b", str(path)], capture_output=True, text=True, check=True).stdout
    assert kind.startswith(described.format(kind=FILES[name])), kind

    header = subprocess.run([objdump, "-f", str(path)], capture_output=True, text=True, check=True).stdout
    assert re.search(rf"file format {re.escape(fmt)}$", header, re.M), header

    table = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True, check=True).stdout
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", table)}
    assert imports, "no import table found"
    assert imports <= SYSTEM_DLLS, f"imports other than system DLLs: {sorted(imports - SYSTEM_DLLS)}"

    exports = set(re.findall(r"^\s*\[\s*\d+\] (\S+)$", table, re.M))
    if name == "drvemu.dll":
        assert exports == COM_SERVER_EXPORTS, sorted(exports)
    else:
        assert exports == set(), sorted(exports)


# The product executables and their file descriptions.
PRODUCTS = {"fiskarium.exe": "Сбор данных с ККТ Штрих-М",
            "fiskarium-report.exe": "Сводный отчёт по ККТ рабочих станций"}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}
RT_MANIFEST = 24
VS_FF_PRERELEASE = 0x2


def product(builds, arch, name):
    if arch == "i686" and not builds[arch].is_dir():
        missing(f"no i686 build at {builds[arch]}")
    path = builds[arch] / name
    assert path.is_file(), f"{path} was not built"
    return path


def version_numbers(text):
    """(major, minor, patch, 0) of a version text such as "0.1.5-dev"."""
    m = re.match(r"(\d+)\.(\d+)\.(\d+)", text)
    return tuple(int(g) for g in m.groups()) + (0,)


def split_version(ms, ls):
    return ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF


def manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == RT_MANIFEST:
            [one] = kind.directory.entries
            assert one.id == 1, "the manifest must have the resource number that process creation reads"
            [language] = one.directory.entries
            data = language.data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    raise AssertionError("no manifest resource")


@pytest.mark.parametrize("arch", sorted(ARCHES))
@pytest.mark.parametrize("name", sorted(PRODUCTS))
def test_file_information(builds, arch, name):
    pe = pefile.PE(str(product(builds, arch, name)))
    assert hasattr(pe, "VS_FIXEDFILEINFO"), "no version resource"

    fixed = pe.VS_FIXEDFILEINFO[0]
    assert split_version(fixed.FileVersionMS, fixed.FileVersionLS) == version_numbers(VERSION)
    assert split_version(fixed.ProductVersionMS, fixed.ProductVersionLS) == version_numbers(VERSION)
    assert bool(fixed.FileFlags & VS_FF_PRERELEASE) == bool(re.search(r"\d-", VERSION))

    tables, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            translations += [v.entry for v in info.Var]
    assert tables == {"041904B0": {
        "FileDescription": PRODUCTS[name],
        "FileVersion": VERSION,
        "InternalName": name.removesuffix(".exe"),
        "OriginalFilename": name,
        "ProductName": "fiskarium",
        "ProductVersion": VERSION,
    }}
    assert translations == [{b"Translation": "0x0419 0x04b0"}]

    root = ET.fromstring(manifest(pe))
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1"}
    [level] = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    assert (level.get("level"), level.get("uiAccess")) == ("asInvoker", "false")
    assert {os.get("Id") for os in root.findall("c:compatibility/c:application/c:supportedOS", ns)} == SUPPORTED_OS


@pytest.mark.parametrize("arch", sorted(ARCHES))
@pytest.mark.parametrize("name", sorted(PRODUCTS))
def test_no_build_traces(builds, arch, name):
    path = product(builds, arch, name)
    assert pefile.PE(str(path), fast_load=True).FILE_HEADER.TimeDateStamp == 0, "the link time is in the file"
    data = path.read_bytes()
    for where in {str(ROOT), str(builds[arch])}:
        for encoding in ("utf-8", "utf-16-le"):
            assert where.encode(encoding) not in data, f"{path} names {where}"
