"""vennick_dat: read the portal data archive from Python.

The bindings of the C++ library: same parsers, same exactness, same error
kinds. ::

    import vennick_dat as vd

    with vd.DatDatabase.open("portal.dat") as db:
        table = vd.TabooTable.unpack(db.get_file(0x0E00001E))
"""

from . import _core
from ._core import (
    DatDatabase,
    DatFileEntry,
    DatHeader,
    __version__,
    decompress_lrs,
    get_portal_dat_path,
    read_compressed_u32,
    read_dotnet_string,
)
from ._errors import DatError, Error, ReadError
from ._files import FileMapping
from ._records import (
    BadData,
    BytesLike,
    NameFilterLanguageData,
    NameFilterTable,
    QualityFilter,
    RenderTexture,
    TabooTable,
    TabooTableEntry,
)

_core._register_python_types(
    DatError=DatError,
    ReadError=ReadError,
    FileMapping=FileMapping,
    RenderTexture=RenderTexture,
    QualityFilter=QualityFilter,
    TabooTable=TabooTable,
    TabooTableEntry=TabooTableEntry,
    NameFilterTable=NameFilterTable,
    NameFilterLanguageData=NameFilterLanguageData,
    BadData=BadData,
)

__all__ = [
    "BadData",
    "BytesLike",
    "DatDatabase",
    "DatError",
    "DatFileEntry",
    "DatHeader",
    "Error",
    "FileMapping",
    "NameFilterLanguageData",
    "NameFilterTable",
    "QualityFilter",
    "ReadError",
    "RenderTexture",
    "TabooTable",
    "TabooTableEntry",
    "__version__",
    "decompress_lrs",
    "get_portal_dat_path",
    "read_compressed_u32",
    "read_dotnet_string",
]
