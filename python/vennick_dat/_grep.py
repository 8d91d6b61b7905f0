"""DatDatabase.grep: the matches of ``vdat grep``, yielded as they are found."""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable, Iterator
from typing import TYPE_CHECKING, NamedTuple, SupportsIndex

from . import _core
from ._errors import DatError

if TYPE_CHECKING:
    from ._core import DatDatabase
    from ._records import BytesLike, Record


class GrepMatch(NamedTuple):
    """One match of DatDatabase.grep.

    ``id`` is the file's, ``type`` its record type's name (None for a file
    of no record type). For a text or id search, ``path`` is the field as
    ``vdat grep`` names it (``"entries[7].banned_patterns[0]"``), ``value``
    the whole value as the record's text shows it (strings decoded, ids in
    hex), and ``value[start:end]`` the match. For a bytes search ``path`` and
    ``value`` are None, and ``start:end`` is where the bytes lie in the
    file's expanded bytes. ``shown`` is what a ``vdat grep`` line shows after
    the id and path: the value escaped and cut around the match, or the bytes
    in hex between a few on each side.
    """

    id: int
    type: str | None
    path: str | None
    shown: str
    value: str | None
    start: int
    end: int


def grep(
    self: DatDatabase,
    pattern: str | None = None,
    *,
    bytes: BytesLike | str | None = None,
    id: SupportsIndex | None = None,
    ignore_case: bool = False,
    fixed_strings: bool = False,
    types: Iterable[str | type[Record]] | None = None,
    onerror: Callable[[DatError], object] | None = None,
) -> Iterator[GrepMatch]:
    """The matches of ``vdat grep`` in this archive, found as they are asked for.

    Give one of: `pattern`, a regular expression in RE2's syntax (a literal
    with `fixed_strings`; letters of either case with `ignore_case`) matched
    against each value a record's text shows; `bytes` (bytes-like, or hex as
    ``vdat grep --bytes`` takes it) found in every file's expanded bytes; or
    `id`, for the records with a u32 field equal to it (a record's own id
    left out). `types` (record type names or classes, or ``"other"`` for
    files of no record type) limits the files searched.

    Files are read and searched one at a time, ids ascending, when the
    iterator is advanced, without the GIL. A file that cannot be read whole
    or a record that does not parse raises DatError with vdat's sentence;
    with `onerror`, it is passed the error instead and the search goes on.

    Raises ValueError (in vdat's words) for a pattern, bytes or type that is
    none, and TypeError unless exactly one of pattern, bytes and id is given.
    """
    if sum(given is not None for given in (pattern, bytes, id)) != 1:
        raise TypeError("grep() takes one of pattern, bytes and id")
    if pattern is None and (ignore_case or fixed_strings):
        raise TypeError("ignore_case and fixed_strings are options of a pattern")
    names = [kind if isinstance(kind, str) else kind.__name__ for kind in types or ()]
    search = _core._GrepSearch(os.fspath(self._path), pattern, bytes, id, ignore_case, fixed_strings, names)
    return _matches(self, search, onerror)


def _matches(
    db: DatDatabase, search: _core._GrepSearch, onerror: Callable[[DatError], object] | None
) -> Iterator[GrepMatch]:
    for file in search.files(db._ids()):
        try:
            found = search.search(file, db.get_whole_file(file))
        except DatError as error:
            if onerror is None:
                raise
            onerror(error)
            continue
        for match in found:
            yield GrepMatch(*match)
