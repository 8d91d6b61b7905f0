"""The read-only mapping of an archive's directory entries."""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from ._core import DatDatabase, DatFileEntry

_MAX_ID = 0xFFFFFFFF


def _is_id(key: object) -> bool:
    return isinstance(key, int) and 0 <= key <= _MAX_ID


class FileMapping(Mapping[int, "DatFileEntry"]):
    """``db.files``: file id -> DatFileEntry, iterated in ascending id order.

    A view of the open archive; using it after the archive is closed raises
    ValueError.
    """

    __slots__ = ("_db",)

    def __init__(self, db: DatDatabase) -> None:
        self._db = db

    def __getitem__(self, key: int) -> DatFileEntry:
        if _is_id(key):
            entry = self._db._entry(key)
            if entry is not None:
                return entry
        raise KeyError(key)

    def __contains__(self, key: object) -> bool:
        return _is_id(key) and self._db._contains(key)  # type: ignore[arg-type]

    def __len__(self) -> int:
        return self._db._file_count()

    def __iter__(self) -> Iterator[int]:
        return iter(self._db._ids())

    def __repr__(self) -> str:
        return f"<FileMapping of {len(self)} files>"
