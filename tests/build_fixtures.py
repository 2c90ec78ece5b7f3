"""The fixtures of a build that the suites share, from their command-line options: the
build's flavour (--flavour) and its folder (--build-dir). A suite's conftest declares
the options (which flavours it takes differ) and loads this module as a plugin:

    pytest_plugins = ["build_fixtures"]

ctest puts this folder on the suites' PYTHONPATH (tests/CMakeLists.txt)."""
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def flavour(request):
    return request.config.getoption("--flavour")


@pytest.fixture(scope="session")
def build_dir(request):
    return Path(request.config.getoption("--build-dir")).resolve()
