"""Uses the whole public API as a typed program would; `mypy --strict` checks
it against the package's stubs (the python_mypy test). Never run."""

from __future__ import annotations

import array
import mmap
import pickle
from pathlib import Path
from typing import SupportsIndex

import vennick_dat as vd


class Index:
    def __index__(self) -> int:
        return 0x0E00001E


def use(path: Path, buffer: mmap.mmap) -> None:
    with vd.DatDatabase.open(path) as db:
        header: vd.DatHeader = db.header
        fields: dict[str, int | bytes] = header.to_dict()
        version: bytes = header.version_string
        size: int = db.archive_size + db.declared_size(Index())
        closed: bool = db.closed
        files: vd.FileMapping = db.files
        for file_id, entry in files.items():
            entry_fields: dict[str, int] = entry._asdict()
            compressed: bool = entry.is_compressed
            data: bytes = db.get_file(file_id) + db.read_file_data(entry.offset, entry.size)
        key: SupportsIndex = Index()
        if key in files:
            maybe: vd.DatFileEntry | None = files.get(Index())
        record: vd.Record = db.get_record(Index())
        if isinstance(record, vd.TabooTable):
            words: list[str] = [w for e in record.entries.values() for w in e.banned_patterns]
        as_dict = record.to_dict()
        copy: vd.DatFileEntry = pickle.loads(pickle.dumps(files[Index()]))
        errors: list[vd.DatError] = []
        for match in db.grep("0x06", ignore_case=True, types=["TabooTable", vd.RenderTexture], onerror=errors.append):
            line: str = f"{match.id}:{match.path}:{match.shown}"
            found: str | None = match.value[match.start : match.end] if match.value is not None else None
        hits: list[vd.GrepMatch] = [*db.grep(bytes=b"\xde\xad"), *db.grep(bytes="dead"), *db.grep(id=Index())]
    table: vd.TabooTable = vd.TabooTable.unpack(array.array("B", b"\0" * 8))
    texture = vd.RenderTexture.unpack(buffer)
    quality = vd.QualityFilter.unpack(memoryview(b""))
    lists: list[tuple[str, list[int]]] = quality.lists()
    names = vd.NameFilterTable.unpack(bytearray())
    bad = vd.BadData.unpack(b"")
    expanded: bytes = vd.decompress_lrs(b"")
    value, used = vd.read_compressed_u32(b"\x01")
    text, used = vd.read_dotnet_string(b"\x00")
    parsed: vd.Record = vd.parse_record(Index(), b"")
    where: Path | None = vd.get_portal_dat_path()
    version_text: str = vd.__version__
    try:
        vd.DatDatabase.open("missing.dat")
    except vd.DatFileNotFoundError as err:
        number: int = err.errno
        name: str | None = err.filename
    except vd.DatOSError as err:
        kind: vd.ErrorKind = err.kind
    except vd.ReadError as err:
        context: str | None = err.context
    except vd.Error as err:
        debug: str = err.debug
        if err.kind == "NotFound":
            pass
