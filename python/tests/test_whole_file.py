"""A compressed file that expands short of its declared size: get_whole_file
refuses it in vdat's words, get_file returns what the stream gives."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path

import pytest

import vennick_dat as vd

# short_expansion.dat (make_test_archives.cpp): id -> (bytes expanded, size declared).
CASES = {
    0x0B000001: (600, 601),  # short by one
    0x0B000002: (2, 0x7FFFFFFF),  # a 7-byte stream under a huge size prefix
}


@pytest.mark.parametrize("file_id", CASES, ids=["short-by-one", "huge-prefix"])
def test_whole_file_is_refused_in_vdats_words(archive_dir: Path, vdat: Path, file_id: int) -> None:
    path = archive_dir / "short_expansion.dat"
    expanded, declared = CASES[file_id]
    sentence = f"file 0x{file_id:08X} expands to {expanded} bytes, but its size prefix declares {declared}"
    # vdat cat says the same of the file.
    cat = subprocess.run([str(vdat), "cat", str(path), f"0x{file_id:08X}"], capture_output=True, text=True)
    assert (cat.returncode, cat.stdout, cat.stderr) == (1, "", f"vdat cat: {sentence}\n")

    with vd.DatDatabase.open(path) as db:
        with pytest.raises(vd.DatError) as caught:
            db.get_whole_file(file_id)
        err = caught.value
        assert (err.kind, str(err), err.path, err.id) == ("DecompressionFailed", f"{path}: {sentence}", str(path), file_id)
        assert err.debug == f"DecompressionFailed {{ id: {file_id}, expanded: {expanded}, declared: {declared} }}"
        # get_file reads without the check, as documented.
        assert len(db.get_file(file_id)) == expanded
        assert db.declared_size(file_id) == declared


def test_whole_files_read_as_get_file(records_db: vd.DatDatabase) -> None:
    for file_id in records_db.files:
        assert records_db.get_whole_file(file_id) == records_db.get_file(file_id)


def test_listing_gives_both_sizes_as_vdat_ls_does(archive_dir: Path, vdat: Path) -> None:
    path = archive_dir / "records.dat"
    ls = subprocess.run([str(vdat), "ls", str(path), "--json"], capture_output=True, text=True, check=True)
    with vd.DatDatabase.open(path) as db:
        rows = db.listing()
        assert rows == json.loads(ls.stdout)
        assert any(row["size"] != row["stored_size"] for row in rows)  # a compressed file
        for row in rows:
            entry = db.files[row["id"]]
            assert row["stored_size"] == entry.size == entry.stored_size
            assert row["size"] == len(db.get_whole_file(row["id"]))


def test_record_type_of_names_the_class_by_id() -> None:
    assert vd.record_type_of(0x0E00001E) is vd.TabooTable
    assert vd.record_type_of(0x01000001) is None
    with pytest.raises(OverflowError):
        vd.record_type_of(-1)
