"""The surfaces written from the library's record descriptions: the typing
stub vennick_dat/_records.pyi and the field rows of docs/python.md.
test_record_descriptions.py checks both against the built module; after a
change to a record's fields, rewrite the stub and print the rows with

    PYTHONPATH=build/dev/python python3 python/tests/describe_records.py
"""

from __future__ import annotations

import sys
from pathlib import Path

import vennick_dat as vd
from vennick_dat._records import StructDescription, annotation, describe, docstring

STUB = Path(__file__).resolve().parents[1] / "vennick_dat" / "_records.pyi"

_HEAD = '''\
# Written by python/tests/describe_records.py from the library's record
# descriptions; test_record_descriptions.py checks that it matches them.
"""The record types as plain dataclasses, parsed by the C++ library."""

import dataclasses
from typing import Any, NamedTuple, TypeAlias, TypeVar, Union

from _typeshed import ReadableBuffer

#: What ``unpack`` and the free functions accept: any object of the buffer
#: protocol (bytes, bytearray, memoryview, array.array, mmap, numpy arrays).
BytesLike: TypeAlias = ReadableBuffer

_R = TypeVar("_R", bound=_ParsedRecord)

class FieldDescription(NamedTuple):
    name: str
    kind: str
    summary: str
    value_class: str | None

class StructDescription(NamedTuple):
    name: str
    summary: str
    fields: tuple[FieldDescription, ...]

def describe() -> dict[str, StructDescription]: ...
def annotation(field: FieldDescription) -> str: ...
def sentence(summary: str) -> str: ...
def docstring(struct: StructDescription) -> str: ...

class _Record:
    def to_dict(self) -> dict[str, Any]: ...

class _ParsedRecord(_Record):
    @classmethod
    def unpack(cls: type[_R], data: BytesLike) -> _R: ...

class _NamedLists(_ParsedRecord):
    def lists(self) -> list[tuple[str, list[int]]]: ...
'''


def _class(struct: StructDescription) -> str:
    cls = getattr(vd, struct.name)
    base = next(base.__name__ for base in cls.__mro__[1:] if base.__name__.startswith("_"))
    doc = "\n".join(f"    {line}" if line else "" for line in docstring(struct).splitlines()).lstrip()
    lines = ["", "@dataclasses.dataclass(slots=True)", f"class {struct.name}({base}):", f'    """{doc}\n    """', ""]
    lines += [f"    {field.name}: {annotation(field)}" for field in struct.fields]
    return "\n".join(lines) + "\n"


def stub_text() -> str:
    """The typing stub of vennick_dat._records."""
    record_types = vd._core._record_type_names()
    structs = describe()
    names = sorted(["BytesLike", "Record", *structs])
    return (
        _HEAD
        + "".join(_class(struct) for struct in structs.values())
        + "\nRECORD_TYPES: tuple[type[_ParsedRecord], ...]\n"
        + "NESTED_TYPES: tuple[type[_Record], ...]\n\n"
        + f"Record: TypeAlias = Union[{', '.join(record_types)}]\n\n"
        + "__all__ = [\n"
        + "".join(f'    "{name}",\n' for name in names)
        + "]\n"
    )


def doc_rows(struct: StructDescription) -> list[str]:
    """The rows of a struct's fields in its table of docs/python.md."""
    return [f"| `{field.name}` | {field.summary} (`{annotation(field)}`) |" for field in struct.fields]


if __name__ == "__main__":
    STUB.write_text(stub_text(), encoding="utf-8")
    for struct in describe().values():
        print(f"### {struct.name}\n", *doc_rows(struct), sep="\n", end="\n\n")
    sys.exit(0)
