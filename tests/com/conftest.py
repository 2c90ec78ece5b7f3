"""drvemu.dll under Wine, through real COM; the bench and the Wine session come from the
end-to-end harness beside this folder."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

pytest_plugins = ["build_fixtures"]  # the fixtures flavour and build_dir


def pytest_addoption(parser):
    parser.addoption("--build-dir", required=True)
    parser.addoption("--flavour", choices=["windows", "windows-x86"], default="windows",
                     help="the Windows build: x86_64 (windows) or i686 (windows-x86)")
