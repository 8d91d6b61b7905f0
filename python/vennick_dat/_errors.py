"""Exceptions of vennick_dat: one base class, one class per kind of library error."""

from __future__ import annotations


class Error(Exception):
    """Base class of every error the library reports.

    ``str(err)`` is the human message; ``err.kind`` names the kind of error;
    ``err.debug`` is the library's debug form, exactly as C++ formats it.
    """

    kind: str
    debug: str

    def __init__(self, message: str, kind: str, debug: str) -> None:
        super().__init__(message)
        self.kind = kind
        self.debug = debug


class DatError(Error):
    """An archive operation failed: kind ``"NotFound"``, ``"Io"``, ``"Corruption"``, ..."""


class ReadError(Error):
    """A parser ran out of bytes or met a value the format forbids.

    ``kind`` is ``"EndOfData"``, ``"SourceFailure"`` or ``"Assertion"``;
    ``context`` names the field being read when the parser recorded it.
    """

    context: str | None

    def __init__(self, message: str, kind: str, debug: str, context: str | None = None) -> None:
        super().__init__(message, kind, debug)
        self.context = context
