"""The record types as plain dataclasses, parsed by the C++ library.

The classes are built at import from the library's description of each
record type (``_core._record_description()``): one class per described
struct, named as it, with its fields in file order and a docstring from
their summaries. The C++ side builds instances by field name. Each
``unpack`` takes any bytes-like object, parses it with the GIL released and
raises ReadError when the bytes do not hold the record. ``to_dict()`` gives
the structure that ``vdat show --json`` writes as its ``record`` member,
with int keys for the maps.

Type checkers read ``_records.pyi``, written from the same description by
``python/tests/describe_records.py`` (a test checks that it matches).
"""

from __future__ import annotations

import dataclasses
from typing import TYPE_CHECKING, Any, NamedTuple, Union

from . import _core

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer
    from typing_extensions import TypeAlias

    BytesLike: TypeAlias = ReadableBuffer
else:
    try:
        from collections.abc import Buffer as BytesLike  # Python 3.12
    except ImportError:
        BytesLike = Union[bytes, bytearray, memoryview]


class FieldDescription(NamedTuple):
    """One field as the library describes it."""

    name: str
    kind: str  # integer, text, integers, texts, integer_map, struct_map
    summary: str
    value_class: str | None  # the class of a struct_map's values


class StructDescription(NamedTuple):
    """One described struct: a record type or a struct nested in one."""

    name: str
    summary: str
    fields: tuple[FieldDescription, ...]


def describe() -> dict[str, StructDescription]:
    """Every described struct by name: the record types in the order of the
    registry, each followed by the structs it holds."""
    return {
        name: StructDescription(name, summary, tuple(FieldDescription(*field) for field in fields))
        for name, (summary, fields) in _core._record_description().items()
    }


_PYTHON_TYPES = {
    "integer": "int",
    "text": "str",
    "integers": "list[int]",
    "texts": "list[str]",
    "integer_map": "dict[int, int]",
}


def annotation(field: FieldDescription) -> str:
    """The Python type of `field`, as written in an annotation."""
    if field.kind == "struct_map":
        return f"dict[int, {field.value_class}]"
    return _PYTHON_TYPES[field.kind]


def sentence(summary: str) -> str:
    """A summary ("the banned words") as a sentence ("The banned words.")."""
    return summary[:1].upper() + summary[1:] + "."


def docstring(struct: StructDescription) -> str:
    """The class docstring: the struct's summary, then each field's."""
    lines = [sentence(struct.summary), "", "Attributes:"]
    lines += [f"    {field.name}: {field.summary}" for field in struct.fields]
    return "\n".join(lines)


def _plain(value: Any) -> Any:
    """`value` as plain data. The containers of a record hold one kind of
    value each, so the first element tells whether they need converting: a
    list of ints is copied at C speed, not walked value by value."""
    if isinstance(value, _Record):
        return value.to_dict()
    if isinstance(value, list):
        if value and isinstance(value[0], _Record):
            return [item.to_dict() for item in value]
        return list(value)
    if isinstance(value, dict):
        if value and isinstance(next(iter(value.values())), _Record):
            return {key: item.to_dict() for key, item in value.items()}
        return dict(value)
    return value


class _Record:
    __slots__ = ()
    _field_names: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        """The record as nested dicts and lists (map keys are ints, in ascending order).

        Equal to dataclasses.asdict(self), built in about the time the parse takes.
        """
        return {name: _plain(getattr(self, name)) for name in self._field_names}


class _ParsedRecord(_Record):
    """A record type of the registry: parsed from one file's bytes."""

    __slots__ = ()

    @classmethod
    def unpack(cls, data: BytesLike) -> Any:
        """Parses `data` as this type. Raises ReadError when it does not hold one."""
        return _core._unpack_record(cls.__name__, data)


class _NamedLists(_ParsedRecord):
    """A record made of lists (QualityFilter): its lists by name."""

    __slots__ = ()
    _list_names: tuple[str, ...] = ()

    def lists(self) -> list[tuple[str, list[int]]]:
        """The lists with their field names, in the order the record stores them."""
        return [(name, getattr(self, name)) for name in self._list_names]


def _build(struct: StructDescription, record_types: list[str]) -> type[_Record]:
    """The dataclass (with slots) of `struct`."""
    base: type[_Record] = _Record
    if struct.name in record_types:
        base = _ParsedRecord
        if struct.fields[1:] and all(field.kind == "integers" for field in struct.fields[1:]):
            base = _NamedLists
    namespace = {
        "__annotations__": {field.name: annotation(field) for field in struct.fields},
        "__doc__": docstring(struct),
        "__module__": __name__,
        "__qualname__": struct.name,
        "_field_names": tuple(field.name for field in struct.fields),
        "_list_names": tuple(field.name for field in struct.fields if field.kind == "integers"),
    }
    return dataclasses.dataclass(slots=True)(type(struct.name, (base,), namespace))


def _build_all() -> tuple[tuple[type[_ParsedRecord], ...], tuple[type[_Record], ...]]:
    record_types = _core._record_type_names()
    classes = {name: _build(struct, record_types) for name, struct in describe().items()}
    globals().update(classes)
    parsed = tuple(classes[name] for name in record_types)
    nested = tuple(cls for name, cls in classes.items() if name not in record_types)
    return parsed, nested


#: Every record type, in the order of the library's registry; then the
#: classes of the values nested in records, which the bindings build too.
RECORD_TYPES, NESTED_TYPES = _build_all()

#: Any parsed record.
Record = Union[RECORD_TYPES]

__all__ = sorted(["BytesLike", "Record", *(cls.__name__ for cls in (*RECORD_TYPES, *NESTED_TYPES))])
