"""export_sqlite writes what vdat export writes; listing_columns is the listing as pandas takes it."""

from __future__ import annotations

import sqlite3
import subprocess
from pathlib import Path

import pytest

import vennick_dat as vd


def test_export_sqlite_writes_what_vdat_export_writes(archive_dir: Path, vdat: Path, tmp_path: Path) -> None:
    path = archive_dir / "records.dat"
    missing = tmp_path / "missing.dat"
    counts = vd.export_sqlite([path, missing], tmp_path / "py.sqlite")
    with vd.DatDatabase.open(path) as db:
        files = len(db.files)
    assert counts == vd.ExportCounts(archives=2, entries=files, failures=1)
    subprocess.run([str(vdat), "export", str(path), str(missing), "-o", str(tmp_path / "vdat.sqlite")], check=True,
                   capture_output=True)

    def dump(name: str) -> list[tuple[object, ...]]:
        with sqlite3.connect(tmp_path / name) as con:
            tables = [t for (t,) in con.execute("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")]
            return [(t, *row) for t in tables for row in con.execute(f'SELECT * FROM "{t}" ORDER BY 1, 2')]

    rows = dump("py.sqlite")
    assert rows == dump("vdat.sqlite")
    assert any(row[0] == "TabooTable_entries_banned_patterns" for row in rows)
    assert [name for name in tmp_path.iterdir() if name.name.startswith(".vdat-partial-")] == []


def test_export_sqlite_strict_raises_and_writes_nothing(tmp_path: Path) -> None:
    out = tmp_path / "out.sqlite"
    with pytest.raises(vd.Error) as caught:
        vd.export_sqlite([tmp_path / "missing.dat"], out, strict=True)
    assert str(caught.value).startswith("cannot open ")
    assert list(tmp_path.iterdir()) == []


def test_listing_columns_are_the_listing_by_column(records_db: vd.DatDatabase) -> None:
    columns = records_db.listing_columns()
    rows = records_db.listing()
    assert list(columns) == ["id", "type", "expanded_size", "stored_size", "bit_flags", "compressed", "timestamp",
                             "version", "offset"]
    assert all(len(column) == len(rows) for column in columns.values())
    assert columns["id"] == [row["id"] for row in rows]
    assert columns["expanded_size"] == [row["size"] for row in rows]
    expected_types = [None if vd.record_type_of(i) is None else vd.record_type_of(i).__name__ for i in columns["id"]]
    assert columns["type"] == expected_types
    assert "TabooTable" in columns["type"]


def test_pandas_takes_the_columns_as_they_are(records_db: vd.DatDatabase) -> None:
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(records_db.listing_columns())
    assert len(frame) == len(records_db.files)
    assert frame.groupby("type")["expanded_size"].sum().to_dict()
