"""vennick_dat: read the portal data archive from Python.

The bindings of the C++ library: same parsers, same exactness, same error
kinds. ::

    import vennick_dat as vd

    with vd.DatDatabase.open("portal.dat") as db:
        table = db.get_record(0x0E00001E)          # parsed by the type its id names
        same = vd.TabooTable.unpack(db.get_file(0x0E00001E))
        frame = pandas.DataFrame(db.listing_columns())  # id, type, expanded_size, ... as columns
        for match in db.grep("0x06000010"):         # vdat grep's matches, yielded as found
            print(match.id, match.path, match.shown)

    vd.export_sqlite(["v1.dat", "v2.dat"], "portal.sqlite")  # as vdat export writes it
"""

import atexit
import os

from . import _core, _grep, _records
from ._core import (
    DatDatabase,
    DatFileEntry,
    DatHeader,
    __version__,
    decompress_lrs,
    get_portal_dat_path,
    parse_record,
    read_compressed_u32,
    read_dotnet_string,
    record_type_of,
)
from ._errors import (
    DatError,
    DatFileNotFoundError,
    DatIsADirectoryError,
    DatOSError,
    DatPermissionError,
    Error,
    ErrorKind,
    ReadError,
)
from ._export import ExportCounts, export_sqlite
from ._files import FileMapping, FileRow
from ._grep import GrepMatch
from ._records import *  # noqa: F403  (the record classes, by their own __all__)

# The bindings build instances of these classes; the record classes go by
# the names of the library's record types.
_core._register_python_types(
    DatError=DatError,
    ReadError=ReadError,
    FileMapping=FileMapping,
    **{cls.__name__: cls for cls in (*_records.RECORD_TYPES, *_records.NESTED_TYPES)},
)

# grep is written in Python over the module's search of one file.
setattr(DatDatabase, "grep", _grep.grep)

# A child forked while another thread read must not inherit that thread's locks.
os.register_at_fork(after_in_child=DatDatabase._after_fork_in_child)

# At exit, daemon threads still inside a call are waited for before the
# interpreter finalizes (a thread that takes the GIL back after that is
# ended by the interpreter where C++ cannot unwind it); calls made later
# keep the GIL.
atexit.register(_core._wait_for_calls_at_exit)

__all__ = [
    "DatDatabase",
    "DatError",
    "DatFileNotFoundError",
    "DatIsADirectoryError",
    "DatOSError",
    "DatPermissionError",
    "DatFileEntry",
    "DatHeader",
    "Error",
    "ExportCounts",
    "ErrorKind",
    "FileMapping",
    "FileRow",
    "GrepMatch",
    "ReadError",
    "__version__",
    "decompress_lrs",
    "export_sqlite",
    "get_portal_dat_path",
    "parse_record",
    "read_compressed_u32",
    "read_dotnet_string",
    "record_type_of",
    *_records.__all__,
]
