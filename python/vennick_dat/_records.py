"""The record types as plain dataclasses, parsed by the C++ library.

Each record class is named as its type in the library's registry; the C++
side builds instances by field name. Each ``unpack`` takes any bytes-like
object, parses it with the GIL released and raises ReadError when the bytes
do not hold the record. ``to_dict()`` gives the structure that ``vdat show
--json`` writes as its ``record`` member, with int keys for the maps.
"""

from __future__ import annotations

import dataclasses
from typing import TYPE_CHECKING, Any, TypeVar, Union

from . import _core

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer
    from typing_extensions import TypeAlias

    #: What ``unpack`` and the free functions accept: any object of the buffer
    #: protocol (bytes, bytearray, memoryview, array.array, mmap, numpy arrays).
    #: typeshed's name for it, which is collections.abc.Buffer where it exists.
    BytesLike: TypeAlias = ReadableBuffer
else:
    try:
        from collections.abc import Buffer as BytesLike  # Python 3.12
    except ImportError:
        BytesLike = Union[bytes, bytearray, memoryview]


_R = TypeVar("_R", bound="_ParsedRecord")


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

    def to_dict(self) -> dict[str, Any]:
        """The record as nested dicts and lists (map keys are ints, in ascending order).

        Equal to dataclasses.asdict(self), built in about the time the parse takes.
        """
        return {name: _plain(getattr(self, name)) for name in _field_names(type(self))}


_FIELD_NAMES: dict[type, tuple[str, ...]] = {}


def _field_names(cls: type) -> tuple[str, ...]:
    names = _FIELD_NAMES.get(cls)
    if names is None:
        names = _FIELD_NAMES[cls] = tuple(field.name for field in dataclasses.fields(cls))
    return names


class _ParsedRecord(_Record):
    """A record type of the registry: parsed from one file's bytes."""

    __slots__ = ()

    @classmethod
    def unpack(cls: type[_R], data: BytesLike) -> _R:
        """Parses `data` as this type. Raises ReadError when it does not hold one."""
        return _core._unpack_record(cls.__name__, data)  # type: ignore[no-any-return]


@dataclasses.dataclass(slots=True)
class RenderTexture(_ParsedRecord):
    """The texture files a render texture (top id byte 0x15) is made from."""

    id: int
    unknown: int
    unknown_byte: int
    textures: list[int]


_QUALITY_FILTER_LISTS = (
    "int_stat_filter",
    "int64_stat_filter",
    "bool_stat_filter",
    "float_stat_filter",
    "did_stat_filter",
    "iid_stat_filter",
    "string_stat_filter",
    "position_stat_filter",
    "attribute_stat_filter",
    "attribute_2nd_stat_filter",
    "skill_stat_filter",
)


@dataclasses.dataclass(slots=True)
class QualityFilter(_ParsedRecord):
    """Eleven lists of stat ids (files whose id has the top 16 bits 0x0E01)."""

    id: int
    int_stat_filter: list[int]
    int64_stat_filter: list[int]
    bool_stat_filter: list[int]
    float_stat_filter: list[int]
    did_stat_filter: list[int]
    iid_stat_filter: list[int]
    string_stat_filter: list[int]
    position_stat_filter: list[int]
    attribute_stat_filter: list[int]
    attribute_2nd_stat_filter: list[int]
    skill_stat_filter: list[int]

    def lists(self) -> list[tuple[str, list[int]]]:
        """The eleven lists with their field names, in the order the record stores them."""
        return [(name, getattr(self, name)) for name in _QUALITY_FILTER_LISTS]


@dataclasses.dataclass(slots=True)
class TabooTableEntry(_Record):
    """One entry of the banned-word table."""

    unknown1: int
    unknown2: int
    banned_patterns: list[str]


@dataclasses.dataclass(slots=True)
class TabooTable(_ParsedRecord):
    """The banned words (file 0x0E00001E), entries by key."""

    id: int
    entries: dict[int, TabooTableEntry]


@dataclasses.dataclass(slots=True)
class NameFilterLanguageData(_Record):
    """The character-name rules of one language."""

    maximum_same_characters_in_a_row: int
    maximum_vowels_in_a_row: int
    first_n_characters_must_have_a_vowel: int
    vowel_containing_substring_length: int
    extra_allowed_characters: str
    compound_letter_groups: list[str]


@dataclasses.dataclass(slots=True)
class NameFilterTable(_ParsedRecord):
    """The character-name rules (file 0x0E000020), by language key (1 is English)."""

    id: int
    language_data: dict[int, NameFilterLanguageData]


@dataclasses.dataclass(slots=True)
class BadData(_ParsedRecord):
    """The set of bad object ids (file 0x0E00001A): id -> flag."""

    id: int
    bad: dict[int, int]


#: Every record type, in the order of the library's registry.
RECORD_TYPES: tuple[type[_ParsedRecord], ...] = (RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData)
#: Classes of the values nested in records, which the bindings build too.
NESTED_TYPES: tuple[type[_Record], ...] = (TabooTableEntry, NameFilterLanguageData)

#: Any parsed record.
Record = Union[RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData]

__all__ = [
    "BadData",
    "BytesLike",
    "NameFilterLanguageData",
    "NameFilterTable",
    "QualityFilter",
    "Record",
    "RenderTexture",
    "TabooTable",
    "TabooTableEntry",
]
