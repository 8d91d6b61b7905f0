"""Type stubs of the extension module; vennick_dat re-exports these names."""

import os
from pathlib import Path
from collections.abc import Callable, Iterable, Iterator
from typing import Any, SupportsIndex

from ._errors import DatError
from ._files import FileMapping, FileRow
from ._grep import GrepMatch
from ._records import BytesLike, Record

__version__: str

class DatHeader:
    """The archive header: 17 fields read at offset 320.

    No constructor: DatDatabase.header gives one. Pickles and copies.
    """

    @property
    def magic(self) -> int: ...
    @property
    def block_size(self) -> int: ...
    @property
    def file_size(self) -> int: ...
    @property
    def dataset(self) -> int: ...
    @property
    def subset(self) -> int: ...
    @property
    def free_head(self) -> int: ...
    @property
    def free_tail(self) -> int: ...
    @property
    def free_count(self) -> int: ...
    @property
    def root_offset(self) -> int: ...
    @property
    def new_lru(self) -> int: ...
    @property
    def old_lru(self) -> int: ...
    @property
    def use_lru(self) -> int: ...
    @property
    def master_map_id(self) -> int: ...
    @property
    def engine_version(self) -> int: ...
    @property
    def game_version(self) -> int: ...
    @property
    def version_string(self) -> bytes:
        """The 16 raw bytes."""
    @property
    def version_minor(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def _asdict(self) -> dict[str, int | bytes]:
        """The 17 fields by name, in the order of the archive."""
    def to_dict(self) -> dict[str, int | bytes]:
        """The 17 fields by name, in the order of the archive (the same as _asdict())."""

class DatFileEntry:
    """One directory entry: where a file's blocks start and its size.

    No constructor: DatDatabase.files gives them. Pickles, copies and hashes.
    """

    @property
    def bit_flags(self) -> int: ...
    @property
    def id(self) -> int: ...
    @property
    def offset(self) -> int:
        """Absolute offset of the first block."""
    @property
    def size(self) -> int:
        """Stored bytes (the compressed size when compressed): the directory's size field."""
    @property
    def stored_size(self) -> int:
        """The same as size, by the name vdat's JSON gives it."""
    @property
    def timestamp(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def is_compressed(self) -> bool:
        """Bit 0 of bit_flags: the file is stored LRS-compressed."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def _asdict(self) -> dict[str, int]:
        """The six fields by name, in the order of the archive."""
    def to_dict(self) -> dict[str, int]:
        """The six fields by name, in the order of the archive (the same as _asdict())."""

class DatDatabase:
    """An open archive; use as a context manager or call close().

    No constructor: DatDatabase.open makes one. Reads may run on many
    threads at once; they release the GIL. Reading a closed archive raises
    ValueError; its files mapping stays usable. A child process forked while
    another thread read can use and close it.
    """

    @staticmethod
    def open(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> DatDatabase:
        """Opens the archive, reads its header and walks its directory.

        Raises DatError; a path the system refuses raises a DatOSError
        (FileNotFoundError, IsADirectoryError, PermissionError, ...) with errno and filename.
        """
    def close(self) -> None:
        """Closes the file; waits for reads in progress on other threads."""
    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
    def __enter__(self) -> DatDatabase: ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def header(self) -> DatHeader:
        """The archive header."""
    @property
    def archive_size(self) -> int:
        """Bytes of the archive file when it was opened."""
    @property
    def files(self) -> FileMapping:
        """Read-only mapping from file id to DatFileEntry, in ascending id order; usable after close()."""
    def get_file(self, id: SupportsIndex) -> bytes:
        """The bytes of file `id`, expanded when stored compressed. Raises DatError ("NotFound", ...)."""
    def get_whole_file(self, id: SupportsIndex) -> bytes:
        """get_file, but only a whole file: raises DatError ("DecompressionFailed") for a compressed file
        that expands to another size than it declares."""
    def get_record(self, id: SupportsIndex) -> Record:
        """File `id` parsed by the parser of its record type.

        Raises DatError: "Other" for an id of no record type, "NotFound" for an
        id the archive lacks, "BinRead" for bytes that do not parse.
        """
    def read_file_data(self, offset: SupportsIndex, size: SupportsIndex) -> bytes:
        """`size` bytes of the block chain starting at `offset`, as stored."""
    def declared_size(self, id: SupportsIndex) -> int:
        """The size get_file(id) returns when the file's stream is whole, read without expanding it."""
    def listing(self) -> list[FileRow]:
        """One row per file, ids ascending: size is the expanded size, stored_size the stored one."""
    def listing_columns(self) -> dict[str, list[int | str | bool | None]]:
        """The listing by column, as pandas.DataFrame takes it: id, type (record type name or None),
        expanded_size, stored_size, bit_flags, compressed, timestamp, version, offset."""
    def grep(
        self,
        pattern: str | None = None,
        *,
        bytes: BytesLike | str | None = None,
        id: SupportsIndex | None = None,
        ignore_case: bool = False,
        fixed_strings: bool = False,
        types: Iterable[str | type[Record]] | None = None,
        onerror: Callable[[DatError], object] | None = None,
    ) -> Iterator[GrepMatch]:
        """The matches of ``vdat grep`` in this archive, found as they are asked for: one of a regular
        expression `pattern` (RE2; `fixed_strings`, `ignore_case`), `bytes` or an `id` referred to, in the
        files of `types`; DatError for a file that cannot be searched, or `onerror(error)` and on."""
    @property
    def _path(self) -> Path: ...
    @staticmethod
    def _after_fork_in_child() -> None: ...
    def _file_count(self) -> int: ...
    def _entry(self, id: int) -> DatFileEntry | None: ...
    def _contains(self, id: int) -> bool: ...
    def _ids(self) -> list[int]: ...

class _GrepSearch:
    def __init__(
        self,
        archive: str,
        pattern: str | None,
        bytes: BytesLike | str | None,
        id: SupportsIndex | None,
        ignore_case: bool,
        fixed_strings: bool,
        types: list[str],
    ) -> None: ...
    def files(self, ids: list[int]) -> list[int]: ...
    def search(self, id: SupportsIndex, data: BytesLike) -> list[tuple[int, str | None, str | None, str, str | None, int, int]]: ...

def _export_sqlite(paths: list[str], out: str, strict: bool, jobs: int) -> tuple[int, int, int] | str: ...
def decompress_lrs(data: BytesLike) -> bytes:
    """Expands LRS-compressed bytes. Never fails: malformed input gives what was decoded up to the fault."""

def read_compressed_u32(data: BytesLike) -> tuple[int, int]:
    """Reads a packed unsigned integer of 1, 2 or 4 bytes: (value, bytes consumed). Raises ReadError."""

def read_dotnet_string(data: BytesLike) -> tuple[str, int]:
    """Reads a string with a 7-bit-group length prefix: (text, bytes consumed). Raises ReadError."""

def parse_record(id: SupportsIndex, data: BytesLike) -> Record:
    """Parses `data` with the parser of the record type file `id` holds.

    Raises DatError ("Other") for an id of no record type, ReadError when the bytes do not parse.
    """

def record_type_of(id: SupportsIndex) -> type[Record] | None:
    """The record class file `id` holds by its id, or None for an id of no record type."""

def get_portal_dat_path() -> Path | None:
    """The archive named by VENNICK_PORTAL_DAT, else dats/portal.dat of the source tree, when it exists."""

def _register_python_types(**types: Any) -> None: ...
def _wait_for_calls_at_exit() -> None: ...
def _unpack_record(type_name: str, data: BytesLike) -> Any: ...
def _record_type_names() -> list[str]: ...
def _record_type_rules() -> list[tuple[str, int, int]]: ...
def _record_description() -> dict[str, tuple[str, list[tuple[str, str, str, str | None]]]]: ...
