"""DatDatabase: opening, the header, the files mapping, reading files, closing."""

from __future__ import annotations

import os
from collections.abc import Mapping
from pathlib import Path

import pytest

import ids
import vennick_dat as vd


@pytest.mark.parametrize("as_path", [str, Path, os.fsencode], ids=["str", "PathLike", "bytes"])
def test_open_accepts_str_and_pathlike(archive_dir: Path, as_path) -> None:
    with vd.DatDatabase.open(as_path(archive_dir / "records.dat")) as db:
        assert len(db.files) == 9


def test_header_has_every_field(records_db: vd.DatDatabase, archive_dir: Path) -> None:
    h = records_db.header
    expected = {
        "magic": 0x5442, "block_size": 1024, "dataset": 1, "subset": 2, "free_head": 3, "free_tail": 4,
        "free_count": 5, "new_lru": 6, "old_lru": 7, "use_lru": 8, "master_map_id": 9,
        "engine_version": 10, "game_version": 11, "version_minor": 12,
    }
    assert {name: getattr(h, name) for name in expected} == expected
    assert h.version_string == b"vennick test" + bytes(4)
    assert h.file_size == (archive_dir / "records.dat").stat().st_size
    assert h.root_offset > 0
    assert h == records_db.header
    assert "version_string=b'vennick test" in repr(h)
    with pytest.raises(AttributeError):
        h.block_size = 4  # type: ignore[misc]


def test_archive_size_is_the_file_length(records_db: vd.DatDatabase, archive_dir: Path) -> None:
    assert records_db.archive_size == (archive_dir / "records.dat").stat().st_size


def test_files_is_a_read_only_mapping_in_ascending_id_order(records_db: vd.DatDatabase) -> None:
    files = records_db.files
    assert isinstance(files, Mapping)
    assert list(files) == sorted(ids.PLAIN_FILES + ids.RECORDS)
    assert len(files) == 9
    assert list(files.keys()) == list(files)
    assert [entry.id for entry in files.values()] == list(files)
    assert all(key == entry.id for key, entry in files.items())
    assert dict(files) == {key: files[key] for key in files}
    with pytest.raises(TypeError):
        files[1] = files[ids.EMPTY]  # type: ignore[index]


@pytest.mark.parametrize("key", [ids.TABOO_TABLE, ids.EMPTY])
def test_present_id_is_found(records_db: vd.DatDatabase, key: int) -> None:
    assert key in records_db.files
    assert records_db.files[key].id == key
    assert records_db.files.get(key) == records_db.files[key]


@pytest.mark.parametrize("key", [0, 0x0E00001F, 0xFFFFFFFF, -1, 1 << 32, "0x0E00001E", 1.5, None])
def test_absent_key_is_a_key_error(records_db: vd.DatDatabase, key: object) -> None:
    assert key not in records_db.files
    assert records_db.files.get(key) is None  # type: ignore[call-overload]
    with pytest.raises(KeyError):
        records_db.files[key]  # type: ignore[index]


def test_entry_fields(records_db: vd.DatDatabase) -> None:
    bad_data = records_db.files[ids.BAD_DATA]
    assert (bad_data.id, bad_data.bit_flags, bad_data.timestamp, bad_data.version) == (ids.BAD_DATA, 0, 1234, 56)
    assert not bad_data.is_compressed
    compressed = records_db.files[ids.COMPRESSED]
    assert compressed.is_compressed and compressed.bit_flags == 1
    assert compressed.size < 70_000  # stored size, not the expanded one
    flagged = records_db.files[ids.FLAGGED]
    assert flagged.bit_flags == 0x10 and not flagged.is_compressed
    assert records_db.files[ids.EMPTY].size == 0
    assert repr(bad_data).startswith("DatFileEntry(id=0x0E00001A, ")
    assert bad_data == records_db.files[ids.BAD_DATA] and bad_data != compressed
    assert len({bad_data, records_db.files[ids.BAD_DATA], compressed}) == 2


@pytest.mark.parametrize("file_id", ids.PLAIN_FILES, ids=hex)
def test_get_file_returns_the_stored_bytes(records_db: vd.DatDatabase, archive_dir: Path, file_id: int) -> None:
    data = records_db.get_file(file_id)
    assert type(data) is bytes
    assert data == (archive_dir / "expected" / f"0x{file_id:08X}.bin").read_bytes()


def test_read_file_data_reads_the_stored_form(records_db: vd.DatDatabase) -> None:
    for entry in records_db.files.values():
        stored = records_db.read_file_data(entry.offset, entry.size)
        assert len(stored) == entry.size
        expanded = vd.decompress_lrs(stored) if entry.is_compressed else stored
        assert expanded == records_db.get_file(entry.id)


def test_context_manager_closes_the_archive(archive_dir: Path) -> None:
    with vd.DatDatabase.open(archive_dir / "records.dat") as db:
        assert not db.closed
    assert db.closed
    assert "closed" in repr(db)
    db.close()  # a second close does nothing
    assert db.closed


def test_close_releases_the_file(archive_dir: Path) -> None:
    fd_dir = Path("/proc/self/fd")
    target = str(archive_dir / "records.dat")
    open_fds = lambda: sum(1 for fd in fd_dir.iterdir() if os.path.realpath(fd) == target)  # noqa: E731
    before = open_fds()
    db = vd.DatDatabase.open(target)
    assert open_fds() == before + 1
    db.close()
    assert open_fds() == before


@pytest.mark.parametrize(
    "use",
    [
        lambda db, files: db.get_file(ids.EMPTY),
        lambda db, files: db.read_file_data(0, 0),
        lambda db, files: db.header,
        lambda db, files: db.archive_size,
        lambda db, files: db.files,
        lambda db, files: len(files),
        lambda db, files: files[ids.EMPTY],
        lambda db, files: ids.EMPTY in files,
        lambda db, files: list(files),
    ],
    ids=["get_file", "read_file_data", "header", "archive_size", "files", "len", "getitem", "contains", "iter"],
)
def test_closed_archive_raises_value_error(archive_dir: Path, use) -> None:
    db = vd.DatDatabase.open(archive_dir / "records.dat")
    files = db.files
    db.close()
    with pytest.raises(ValueError, match="closed archive"):
        use(db, files)
