"""The bench's Windows test: drvemu.dll under Wine, through real COM."""
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))


def pytest_addoption(parser):
    parser.addoption("--build-dir", required=True)


@pytest.fixture(scope="session")
def build_dir(request):
    return Path(request.config.getoption("--build-dir")).resolve()
