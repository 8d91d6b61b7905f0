"""Library errors as exceptions: class, kind, human message, context and debug form."""

from __future__ import annotations

import copy
import errno
import multiprocessing
import os
import pickle
import shutil
from pathlib import Path

import pytest

import ids
import vennick_dat as vd

HEADER_CONTEXT = "While parsing field 'magic' in DatHeader"


def test_hierarchy() -> None:
    assert issubclass(vd.Error, Exception)
    assert issubclass(vd.DatError, vd.Error) and issubclass(vd.ReadError, vd.Error)
    assert not issubclass(vd.DatError, vd.ReadError) and not issubclass(vd.ReadError, vd.DatError)


@pytest.mark.parametrize(
    ("archive", "kind", "message", "debug"),
    [
        (
            "missing.dat",
            "PathError",
            "cannot open {dir}/missing.dat: No such file or directory",
            'PathError {{ path: "{dir}/missing.dat", source: Os {{ code: 2, message: "No such file or directory" }} }}',
        ),
        (
            ".",  # the directory itself: refused before anything is read
            "PathError",
            "cannot open {dir}: Is a directory",
            'PathError {{ path: "{dir}", source: Os {{ code: 21, message: "Is a directory" }} }}',
        ),
        (
            "short.dat",
            "BinRead",
            f"{{dir}}/short.dat: the data ends too early ({HEADER_CONTEXT})",
            f'BinRead(EndOfData {{{{ context: "{HEADER_CONTEXT}" }}}})',
        ),
        (
            "cyclic.dat",
            "Corruption",
            "{dir}/cyclic.dat: the archive is damaged: directory node at offset 0x00000C00 is reached twice",
            'Corruption("directory node at offset 0x00000C00 is reached twice")',
        ),
    ],
    ids=["PathError", "PathError-Directory", "BinRead-EndOfData", "Corruption"],
)
def test_open_errors(archive_dir: Path, archive: str, kind: str, message: str, debug: str) -> None:
    path = archive_dir / archive if archive != "." else archive_dir
    with pytest.raises(vd.DatError) as caught:
        vd.DatDatabase.open(path)
    err = caught.value
    assert err.kind == kind
    assert str(err) == message.format(dir=archive_dir)
    assert err.debug == debug.format(dir=archive_dir)
    assert (err.path, err.id) == (str(path), None)


def test_missing_file_is_not_found(archive_dir: Path, records_db: vd.DatDatabase) -> None:
    with pytest.raises(vd.DatError) as caught:
        records_db.get_file(0x0E00001F)
    path = str(archive_dir / "records.dat")
    assert caught.value.kind == "NotFound"
    assert str(caught.value) == f"{path}: file 0x0E00001F not found in archive"
    assert (caught.value.path, caught.value.id) == (path, 0x0E00001F)
    assert caught.value.debug == "NotFound(234881055)"


@pytest.mark.parametrize(
    ("archive", "read", "file_id"),
    [
        ("oversized.dat", lambda db: db.get_file(0x01000001), 0x01000001),
        ("oversized.dat", lambda db: db.get_whole_file(0x01000001), 0x01000001),
        ("oversized.dat", lambda db: db.read_file_data(db.files[0x01000001].offset, 0x7FFFFFFF), None),
        ("broken_chain.dat", lambda db: db.get_file(0x01000001), 0x01000001),
        ("broken_chain.dat", lambda db: db.read_file_data(db.files[0x01000001].offset, 3000), None),
    ],
    ids=["size-get_file", "size-get_whole_file", "size-read_file_data", "chain-get_file", "chain-read_file_data"],
)
def test_chain_longer_than_the_archive_is_an_io_error(archive_dir: Path, archive: str, read, file_id) -> None:
    path = archive_dir / archive
    with vd.DatDatabase.open(path) as db:
        with pytest.raises(vd.DatError) as caught:
            read(db)
    # vdat's words: the file, when the read was of one, and the reason.
    reason = "a block lies past the end of the archive file"
    sentence = f"cannot read file 0x{file_id:08X}: {reason}" if file_id is not None else reason
    assert caught.value.kind == "Io"
    assert str(caught.value) == f"{path}: {sentence}"
    assert (caught.value.path, caught.value.id) == (str(path), file_id)
    assert caught.value.debug == 'Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" })'


@pytest.mark.parametrize(
    ("parse", "kind", "context", "message", "debug"),
    [
        (
            lambda data: vd.RenderTexture.unpack(data[:20]),
            "EndOfData",
            "While parsing field 'textures' in RenderTexture",
            "the data ends too early (While parsing field 'textures' in RenderTexture)",
            "EndOfData { context: \"While parsing field 'textures' in RenderTexture\" }",
        ),
        (
            lambda data: vd.TabooTable.unpack(data[:5]),
            "EndOfData",
            None,
            "the data ends too early",
            "EndOfData",
        ),
        (
            lambda data: vd.read_dotnet_string(b"\xff\xff\xff\xff\xff\x01"),
            "Assertion",
            None,
            "invalid .NET BinaryReader string length at byte 5",
            'Assertion { pos: 5, message: "invalid .NET BinaryReader string length" }',
        ),
    ],
    ids=["with-context", "bare", "Assertion"],
)
def test_read_errors(records_db: vd.DatDatabase, parse, kind, context, message, debug) -> None:
    data = records_db.get_file(ids.RENDER_TEXTURE if "textures" in (context or "") else ids.TABOO_TABLE)
    with pytest.raises(vd.ReadError) as caught:
        parse(data)
    err = caught.value
    assert (err.kind, err.context, str(err), err.debug) == (kind, context, message, debug)


def test_one_except_clause_catches_every_library_error(records_db: vd.DatDatabase) -> None:
    for fail in (lambda: records_db.get_file(0), lambda: vd.BadData.unpack(b"")):
        with pytest.raises(vd.Error):
            fail()


@pytest.mark.parametrize(
    ("make_path", "os_class", "errno_name"),
    [
        (lambda d: d / "missing.dat", FileNotFoundError, "ENOENT"),
        (lambda d: d, IsADirectoryError, "EISDIR"),
    ],
    ids=["missing", "directory"],
)
def test_refused_paths_are_the_usual_os_errors(archive_dir: Path, make_path, os_class, errno_name: str) -> None:
    path = make_path(archive_dir)
    with pytest.raises(os_class) as caught:
        vd.DatDatabase.open(path)
    err = caught.value
    assert isinstance(err, vd.DatError) and isinstance(err, OSError)
    assert err.errno == getattr(errno, errno_name)
    assert err.filename == str(path)
    assert err.kind == "PathError"
    assert str(err).startswith(f"cannot open {path}: ")


@pytest.mark.skipif(os.geteuid() == 0, reason="root may open any file")
def test_unreadable_archive_is_a_permission_error(archive_dir: Path, tmp_path: Path) -> None:
    path = tmp_path / "locked.dat"
    shutil.copy(archive_dir / "records.dat", path)
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        vd.DatDatabase.open(path)
    assert isinstance(caught.value, vd.DatError)
    assert caught.value.errno == errno.EACCES and caught.value.filename == str(path)


def _errors_of_every_class(archive_dir: Path) -> list[vd.Error]:
    errors: list[vd.Error] = []
    for path in (archive_dir / "missing.dat", archive_dir / "cyclic.dat"):
        with pytest.raises(vd.DatError) as caught:
            vd.DatDatabase.open(path)
        errors.append(caught.value)
    with pytest.raises(vd.ReadError) as read_error:
        vd.TabooTable.unpack(b"\x01")
    errors.append(read_error.value)
    return errors


def test_errors_pickle_and_copy(archive_dir: Path) -> None:
    for err in _errors_of_every_class(archive_dir):
        for clone in (pickle.loads(pickle.dumps(err)), copy.copy(err), copy.deepcopy(err)):
            assert type(clone) is type(err)
            assert (str(clone), clone.kind, clone.debug) == (str(err), err.kind, err.debug)
            assert getattr(clone, "context", None) == getattr(err, "context", None)
            assert getattr(clone, "errno", None) == getattr(err, "errno", None)
            assert getattr(clone, "filename", None) == getattr(err, "filename", None)
            assert getattr(clone, "path", None) == getattr(err, "path", None)
            assert getattr(clone, "id", None) == getattr(err, "id", None)


def _read_in_worker(task: tuple[str, int]) -> bytes:
    path, file_id = task
    with vd.DatDatabase.open(path) as db:
        return db.get_file(file_id)


def test_a_worker_process_error_comes_back(archive_dir: Path) -> None:
    path = str(archive_dir / "records.dat")
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map_async(_read_in_worker, [(path, ids.EMPTY)]).get(timeout=60) == [b""]
        with pytest.raises(vd.DatError) as caught:
            pool.map_async(_read_in_worker, [(path, ids.EMPTY), (path, 0x7FFFFFFF)]).get(timeout=60)
    assert caught.value.kind == "NotFound"
