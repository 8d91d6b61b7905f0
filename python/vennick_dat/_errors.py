"""Exceptions of vennick_dat: one base class, one class per kind of library error.

An archive that cannot be opened, or a read the operating system refuses,
raises a DatError that is also the OSError a Python user catches by habit
(FileNotFoundError, IsADirectoryError, PermissionError), with ``errno`` and
``filename``. Every exception pickles and copies, so that it crosses process
boundaries (multiprocessing, concurrent.futures).
"""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Literal

#: The kinds an Error names in ``kind``: the library's error kinds.
ErrorKind = Literal[
    "Io",
    "BinRead",
    "NotFound",
    "DuplicateId",
    "DuplicateNamespacedId",
    "InvalidMagic",
    "UnsupportedVersion",
    "InvalidNamespace",
    "Corruption",
    "DecompressionFailed",
    "PathError",
    "Other",
    "EndOfData",
    "SourceFailure",
    "Assertion",
]


class Error(Exception):
    """Base class of every error the library reports.

    ``str(err)`` is the human message; ``err.kind`` names the kind of error;
    ``err.debug`` is the library's debug form, exactly as C++ formats it.
    """

    kind: ErrorKind
    debug: str

    def __init__(self, message: str, kind: ErrorKind, debug: str) -> None:
        super().__init__(message)
        self.kind = kind
        self.debug = debug

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def _init_args(self) -> tuple[Any, ...]:
        return (str(self), self.kind, self.debug)

    def __reduce__(self) -> tuple[Any, ...]:
        state = dict(self.__dict__)
        if isinstance(self, OSError):
            state.update(errno=self.errno, strerror=self.strerror, filename=self.filename)
        return (type(self), self._init_args(), state)


class DatError(Error):
    """An archive operation failed: kind ``"NotFound"``, ``"Io"``, ``"Corruption"``, ...

    ``str(err)`` is vdat's sentence for it, after the archive's path when
    there is one: ``"portal.dat: cannot read file 0x0E00001E: a block lies
    past the end of the archive file"``. ``path`` is the archive's path and
    ``id`` the file read, each ``None`` where the error has none.
    """

    path: str | None
    id: int | None

    def __init__(
        self, message: str, kind: ErrorKind, debug: str, path: str | None = None, id: int | None = None
    ) -> None:
        super().__init__(message, kind, debug)
        self.path = path
        self.id = id

    def _init_args(self) -> tuple[Any, ...]:
        return (*super()._init_args(), self.path, self.id)

    @staticmethod
    def _make(
        sentence: str,
        kind: ErrorKind,
        debug: str,
        os_errno: int | None,
        filename: str | None,
        path: str | None = None,
        id: int | None = None,
    ) -> DatError:
        """The exception for a library error; an OSError subclass too when the system refused."""
        # A path the sentence names already ("cannot open PATH: ...") is not said twice.
        message = f"{path}: {sentence}" if path is not None and kind != "PathError" else sentence
        if os_errno is None:
            return DatError(message, kind, debug, path, id)
        error = _OS_ERRORS.get(os_errno, DatOSError)(message, kind, debug, path, id)
        error.errno = os_errno
        error.strerror = os.strerror(os_errno)
        error.filename = filename
        return error


class DatOSError(DatError, OSError):
    """The operating system refused to open or read the archive: ``errno`` and ``filename`` say what."""


class DatFileNotFoundError(DatOSError, FileNotFoundError):
    """The archive's path does not exist."""


class DatIsADirectoryError(DatOSError, IsADirectoryError):
    """The archive's path is a directory."""


class DatPermissionError(DatOSError, PermissionError):
    """The archive may not be opened or read by this process."""


_OS_ERRORS: dict[int, type[DatOSError]] = {
    _errno.ENOENT: DatFileNotFoundError,
    _errno.EISDIR: DatIsADirectoryError,
    _errno.EACCES: DatPermissionError,
    _errno.EPERM: DatPermissionError,
}


class ReadError(Error):
    """A parser ran out of bytes or met a value the format forbids.

    ``kind`` is ``"EndOfData"``, ``"SourceFailure"`` or ``"Assertion"``;
    ``context`` names the field being read when the parser recorded it.
    """

    context: str | None

    def __init__(self, message: str, kind: ErrorKind, debug: str, context: str | None = None) -> None:
        super().__init__(message, kind, debug)
        self.context = context

    def _init_args(self) -> tuple[Any, ...]:
        return (*super()._init_args(), self.context)
