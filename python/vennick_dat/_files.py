"""The read-only mapping of an archive's directory entries, and the rows of its listing."""

from __future__ import annotations

import operator
from collections.abc import Iterator, Mapping
from typing import TYPE_CHECKING, SupportsIndex, TypedDict, TypeVar, overload

if TYPE_CHECKING:
    from ._core import DatDatabase, DatFileEntry

_MAX_ID = 0xFFFFFFFF
_T = TypeVar("_T")


def _as_id(key: object) -> int | None:
    """`key` as a file id when it is an integer (anything with __index__, numpy's too) in range."""
    try:
        value = operator.index(key)  # type: ignore[arg-type]
    except TypeError:
        return None
    return value if 0 <= value <= _MAX_ID else None


class FileRow(TypedDict):
    """One file of ``DatDatabase.listing()``, as a row of ``vdat ls --json``.

    ``size`` is the expanded size, the bytes ``get_whole_file`` gives (for a
    compressed file, what its size prefix declares; ``None`` when that
    cannot be read); ``stored_size`` is the directory's size field, the bytes
    stored; ``type`` the record type's name (``None`` for none).
    """

    id: int
    size: int | None
    stored_size: int
    bit_flags: int
    compressed: bool
    timestamp: int
    version: int
    offset: int
    type: str | None


class FileMapping(Mapping[int, "DatFileEntry"]):
    """``db.files``: file id -> DatFileEntry, iterated in ascending id order.

    Keys are ints or anything with ``__index__`` (numpy integers). The
    directory is held in memory, so the mapping still works after the archive
    is closed.
    """

    __slots__ = ("_db",)

    def __init__(self, db: DatDatabase) -> None:
        self._db = db

    def __getitem__(self, key: SupportsIndex) -> DatFileEntry:
        file_id = _as_id(key)
        if file_id is not None:
            entry = self._db._entry(file_id)
            if entry is not None:
                return entry
        raise KeyError(key)

    @overload
    def get(self, key: SupportsIndex, /) -> DatFileEntry | None: ...
    @overload
    def get(self, key: SupportsIndex, /, default: DatFileEntry | _T) -> DatFileEntry | _T: ...
    def get(self, key: SupportsIndex, /, default: object = None) -> object:
        """The entry of file `key`, or `default` when the archive has no such file."""
        try:
            return self[key]
        except KeyError:
            return default

    def __contains__(self, key: object) -> bool:
        file_id = _as_id(key)
        return file_id is not None and self._db._contains(file_id)

    def __len__(self) -> int:
        return self._db._file_count()

    def __iter__(self) -> Iterator[int]:
        return iter(self._db._ids())

    def __repr__(self) -> str:
        return f"<FileMapping of {len(self)} files>"
