"""drvemu.dll under Wine, through real COM; the bench and the Wine session come from the
end-to-end harness beside this folder."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))


def pytest_addoption(parser):
    parser.addoption("--build-dir", required=True)
    parser.addoption("--flavour", choices=["windows", "windows-x86"], default="windows",
                     help="the Windows build: x86_64 (windows) or i686 (windows-x86)")


@pytest.fixture(scope="session")
def flavour(request):
    return request.config.getoption("--flavour")


@pytest.fixture(scope="session")
def build_dir(request):
    return Path(request.config.getoption("--build-dir")).resolve()
