"""The Windows files as a workstation receives them, checked without running them: the
x86_64 build (also run under Wine by the scenarios) and the i686 build (which cannot run
on these machines: the kernel refuses 32-bit programs). Each is a self-contained PE file
of its architecture that imports system DLLs only, and drvemu.dll exports the four
entry points of an in-process COM server by their plain names, so that regsvr32 and COM
find them (i686 would otherwise export decorated names such as DllGetClassObject@12)."""
import re
import subprocess
from pathlib import Path

import pytest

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
        pytest.skip(f"no i686 build at {builds[arch]} (cmake --preset windows-x86 && cmake --build --preset windows-x86)")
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
