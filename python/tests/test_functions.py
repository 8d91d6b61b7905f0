"""The free functions: LRS expansion, the two field readers and the archive locator."""

from __future__ import annotations

import inspect
import re
from pathlib import Path

import pytest

import ids
import vennick_dat as vd


def test_decompress_lrs_expands_a_stored_file(records_db: vd.DatDatabase) -> None:
    entry = records_db.files[ids.COMPRESSED]
    stored = records_db.read_file_data(entry.offset, entry.size)
    expanded = vd.decompress_lrs(memoryview(stored))
    assert type(expanded) is bytes
    assert expanded == records_db.get_file(ids.COMPRESSED) and len(expanded) == 70_000


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"", b""),
        (b"\x01\x02\x03", b"\x01\x02\x03"),  # shorter than the size prefix: unchanged
        (b"\x00\x00\x00\x00", b""),
        (b"\x03\x00\x00\x00\x00abc", b"abc"),  # control byte 0: eight literals, three used
    ],
)
def test_decompress_lrs_small_inputs(data: bytes, expected: bytes) -> None:
    assert vd.decompress_lrs(data) == expected


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"\x00", (0, 1)),
        (b"\x7f\xff", (0x7F, 1)),
        (b"\x81\x02", (0x0102, 2)),
        (b"\xbf\xff", (0x3FFF, 2)),
        (b"\xc1\x02\x03\x04", (0x01020403, 4)),
        (bytearray(b"\xc1\x02\x03\x04\x05"), (0x01020403, 4)),
    ],
)
def test_read_compressed_u32(data: bytes, expected: tuple[int, int]) -> None:
    assert vd.read_compressed_u32(data) == expected


@pytest.mark.parametrize("data", [b"", b"\x81", b"\xc1\x02\x03"])
def test_read_compressed_u32_short_input(data: bytes) -> None:
    with pytest.raises(vd.ReadError) as caught:
        vd.read_compressed_u32(data)
    assert (caught.value.kind, caught.value.debug, caught.value.context) == ("EndOfData", "EndOfData", None)


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"\x00", ("", 1)),
        (b"\x03abcdef", ("abc", 4)),
        (b"\x02\x80\xe9", ("€é", 3)),  # no byte-order mark: windows-1252
        (b"\x05\xef\xbb\xbf\xc3\xa9", ("é", 6)),  # UTF-8 behind its mark
        (b"\x04\xff\xfe\xac\x20", ("€", 5)),  # UTF-16LE behind its mark
        (b"\x80\x01" + b"x" * 128, ("x" * 128, 130)),  # two-byte length prefix
    ],
)
def test_read_dotnet_string(data: bytes, expected: tuple[str, int]) -> None:
    assert vd.read_dotnet_string(data) == expected


@pytest.mark.parametrize("data", [b"", b"\x05ab", b"\x80"])
def test_read_dotnet_string_short_input(data: bytes) -> None:
    with pytest.raises(vd.ReadError) as caught:
        vd.read_dotnet_string(data)
    assert caught.value.kind == "EndOfData"


def test_get_portal_dat_path_follows_the_environment(
    monkeypatch: pytest.MonkeyPatch, archive_dir: Path
) -> None:
    archive = archive_dir / "records.dat"
    monkeypatch.setenv("VENNICK_PORTAL_DAT", str(archive))
    found = vd.get_portal_dat_path()
    assert isinstance(found, Path) and found == archive
    monkeypatch.setenv("VENNICK_PORTAL_DAT", str(archive_dir / "missing.dat"))
    fallback = vd.get_portal_dat_path()
    assert fallback is None or (isinstance(fallback, Path) and fallback.name == "portal.dat")


def test_version() -> None:
    assert isinstance(vd.__version__, str) and vd.__version__.count(".") == 2


def _public_callables():
    for name in vd.__all__:
        obj = getattr(vd, name)
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                public = not member.startswith("_") or member in ("_asdict", "__enter__", "__exit__")
                if public and (inspect.isroutine(value) or isinstance(value, (property, classmethod, staticmethod))):
                    yield f"{name}.{member}", value
            if hasattr(obj, "unpack"):
                yield f"{name}.unpack", obj.unpack
        elif inspect.isroutine(obj):
            yield name, obj


def test_every_public_function_has_a_docstring() -> None:
    undocumented = []
    for name, obj in _public_callables():
        doc = inspect.getdoc(obj) or ""
        # pybind11 puts the signature first: a docstring is more than that.
        text = [line for line in doc.splitlines() if line.strip() and not re.match(r"^\w+\(.*\) ->", line)]
        if not text:
            undocumented.append(name)
    assert undocumented == []


def test_help_names_the_argument_types_python_sees() -> None:
    assert "id: typing.SupportsIndex" in vd.DatDatabase.get_file.__doc__
    assert "data: collections.abc.Buffer" in vd.decompress_lrs.__doc__
    assert "handle" not in vd.parse_record.__doc__
