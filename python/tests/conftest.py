"""Fixtures: the archives written by the C++ archive writer.

The ctest test sets VENNICK_TEST_ARCHIVES (the program that writes the
archives) and VENNICK_VDAT (the vdat tool the records are compared with).
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

import vennick_dat as vd


def _tool(variable: str) -> Path:
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set; run these tests through ctest", pytrace=False)
    return Path(value)


@pytest.fixture(scope="session")
def archive_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    directory = tmp_path_factory.mktemp("archives")
    subprocess.run([str(_tool("VENNICK_TEST_ARCHIVES")), str(directory)], check=True)
    return directory


@pytest.fixture(scope="session")
def vdat() -> Path:
    return _tool("VENNICK_VDAT")


@pytest.fixture
def records_db(archive_dir: Path):
    with vd.DatDatabase.open(archive_dir / "records.dat") as db:
        yield db


@pytest.fixture
def demo_db(archive_dir: Path):
    with vd.DatDatabase.open(archive_dir / "demo.dat") as db:
        yield db


def pytest_report_header() -> str:
    return f"vennick_dat {vd.__version__} from {Path(vd.__file__).parent}"
