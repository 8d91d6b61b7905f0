"""Archives exported to an SQLite database, as ``vdat export`` writes it."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import NamedTuple

from . import _core
from ._errors import Error

_Path = str | os.PathLike[str]


class ExportCounts(NamedTuple):
    """What an export wrote: archives, entries, and how many of them could not be read or parsed."""

    archives: int
    entries: int
    failures: int


def export_sqlite(paths: Iterable[_Path], out: _Path, *, strict: bool = False, jobs: int = 0) -> ExportCounts:
    """Writes every entry and record of the archives at `paths` to the SQLite database `out`.

    The same export as ``vdat export PATH... -o OUT`` (the schema is in
    docs/export.md): an archive that does not open, a file that cannot be
    read whole and a record that does not parse are rows with their reason.
    With `strict` the first of them raises instead. The database is written
    under a temporary name beside `out` and renamed when whole; `jobs`
    threads read and parse (0: one per core).

    Raises Error (kind "Other") with vdat's sentence when the database
    cannot be written, or, when strict, at the first failure.
    """
    result = _core._export_sqlite([os.fspath(p) for p in paths], os.fspath(out), strict, jobs)
    if isinstance(result, str):
        raise Error(result, "Other", result)
    return ExportCounts(*result)
