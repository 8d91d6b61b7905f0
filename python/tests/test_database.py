"""DatDatabase: opening, the header, the files mapping, reading files, closing."""

from __future__ import annotations

import copy
import os
import pickle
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
        lambda db: db.get_file(ids.EMPTY),
        lambda db: db.get_record(ids.BAD_DATA),
        lambda db: db.read_file_data(0, 0),
        lambda db: db.declared_size(ids.COMPRESSED),
        lambda db: db.header,
        lambda db: db.archive_size,
    ],
    ids=["get_file", "get_record", "read_file_data", "declared_size", "header", "archive_size"],
)
def test_closed_archive_raises_value_error(archive_dir: Path, use) -> None:
    db = vd.DatDatabase.open(archive_dir / "records.dat")
    db.close()
    with pytest.raises(ValueError, match="closed archive"):
        use(db)


def test_files_stay_usable_after_close(archive_dir: Path) -> None:
    db = vd.DatDatabase.open(archive_dir / "records.dat")
    before = dict(db.files)
    taken_before_close = db.files
    db.close()
    for files in (taken_before_close, db.files):
        assert repr(files) == "<FileMapping of 9 files>"
        assert dict(files) == before
        assert list(files) == sorted(before)
        assert ids.EMPTY in files and 0x7FFFFFFF not in files
        assert files[ids.COMPRESSED] == before[ids.COMPRESSED]
        with pytest.raises(KeyError):
            files[0x7FFFFFFF]


class Index:
    """An integer type that is not int, as numpy's are: only __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


def _integer_types() -> list:
    types = [int, Index]
    try:
        import numpy  # noqa: PLC0415  (optional: only when installed)
    except ImportError:
        return types
    return [*types, numpy.uint32, numpy.int64]


@pytest.mark.parametrize("make", _integer_types())
def test_integer_like_ids_are_ids_everywhere(records_db: vd.DatDatabase, make) -> None:
    files = records_db.files
    key = make(ids.COMPRESSED)
    assert key in files
    assert files[key] == files.get(key) == files[ids.COMPRESSED]
    assert records_db.get_file(key) == records_db.get_file(ids.COMPRESSED)
    assert records_db.declared_size(key) == len(records_db.get_file(ids.COMPRESSED))
    assert records_db.get_record(make(ids.BAD_DATA)) == records_db.get_record(ids.BAD_DATA)
    assert vd.parse_record(make(ids.BAD_DATA), records_db.get_file(ids.BAD_DATA)) == records_db.get_record(ids.BAD_DATA)


@pytest.mark.parametrize("value", [-1, 1 << 32, 1 << 80])
def test_out_of_range_ids(records_db: vd.DatDatabase, value: int) -> None:
    for key in (value, Index(value)):
        assert key not in records_db.files
        assert records_db.files.get(key) is None
        with pytest.raises(KeyError):
            records_db.files[key]
        for method in (records_db.get_file, records_db.get_record, records_db.declared_size):
            with pytest.raises(OverflowError, match=r"^file id -?\d+ is not in 0\.\.0xFFFFFFFF$"):
                method(key)
    with pytest.raises(TypeError):
        records_db.get_file("0x01000003")
    assert "0x01000003" not in records_db.files and 1.0 not in records_db.files


def test_declared_size(records_db: vd.DatDatabase) -> None:
    for file_id in records_db.files:
        assert records_db.declared_size(file_id) == len(records_db.get_file(file_id))
    with pytest.raises(vd.DatError) as caught:
        records_db.declared_size(0x7FFFFFFF)
    assert caught.value.kind == "NotFound"


def test_entries_and_header_pickle_copy_and_convert(records_db: vd.DatDatabase) -> None:
    entry = records_db.files[ids.COMPRESSED]
    header = records_db.header
    for value in (entry, header):
        for clone in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
            assert type(clone) is type(value) and clone == value and clone is not value
    entry_fields = ["bit_flags", "id", "offset", "size", "timestamp", "version"]
    assert entry._asdict() == entry.to_dict() == {name: getattr(entry, name) for name in entry_fields}
    assert list(entry._asdict()) == entry_fields
    as_dict = header._asdict()
    assert as_dict == header.to_dict() and len(as_dict) == 17
    assert as_dict == {name: getattr(header, name) for name in as_dict}
    assert list(as_dict)[0] == "magic" and list(as_dict)[-1] == "version_minor"


def test_compressed_files_expand_as_decompress_lrs_does(archive_dir: Path) -> None:
    # get_file expands into the bytes object it returns; the result is the
    # free function's over the stored bytes, for whole and damaged streams.
    for name in ("records.dat", "demo.dat"):
        with vd.DatDatabase.open(archive_dir / name) as db:
            compressed = [entry for entry in db.files.values() if entry.is_compressed]
            assert compressed
            for entry in compressed:
                stored = db.read_file_data(entry.offset, entry.size)
                assert db.get_file(entry.id) == vd.decompress_lrs(stored)


@pytest.mark.parametrize("declared", [70_000 * 2, 10, 0], ids=["more-than-it-holds", "fewer", "zero"])
def test_damaged_compressed_stream_reads_as_decompress_lrs_gives(archive_dir: Path, tmp_path: Path,
                                                                declared: int) -> None:
    # The size prefix sits after the 4-byte next-block word of the first block.
    with vd.DatDatabase.open(archive_dir / "records.dat") as db:
        entry = db.files[ids.COMPRESSED]
    image = bytearray((archive_dir / "records.dat").read_bytes())
    image[entry.offset + 4 : entry.offset + 8] = declared.to_bytes(4, "little")
    damaged = tmp_path / "damaged.dat"
    damaged.write_bytes(image)
    with vd.DatDatabase.open(damaged) as db:
        stored = db.read_file_data(entry.offset, entry.size)
        assert stored[:4] == declared.to_bytes(4, "little")
        expected = vd.decompress_lrs(stored)
        assert db.get_file(ids.COMPRESSED) == expected
        assert len(expected) == min(declared, 70_000)
