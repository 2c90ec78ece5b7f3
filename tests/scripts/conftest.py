"""The scripts' tests keep everything they make in one folder of their own, removed when
the run ends: pytest's tmp_path folders (which pytest would otherwise keep in the
system's temporary directory, the last three runs of them) and whatever the scripts
under test make in $TMPDIR."""
import os
import shutil
import tempfile
from pathlib import Path

import pytest

_own = None


@pytest.hookimpl(tryfirst=True)  # before pytest makes its tmp_path factory
def pytest_configure(config):
    global _own
    if config.option.basetemp:
        return  # the caller chose where, and keeps it
    _own = Path(tempfile.mkdtemp(prefix="fisk-scripts-tests-"))
    config.option.basetemp = str(_own / "pytest")
    (_own / "tmp").mkdir()
    os.environ["TMPDIR"] = str(_own / "tmp")
    tempfile.tempdir = None  # asked anew: $TMPDIR from now on


def pytest_unconfigure(config):
    if _own is not None:
        shutil.rmtree(_own, ignore_errors=True)
