"""The five record types as plain dataclasses, parsed by the C++ library.

Each ``unpack`` takes any bytes-like object, parses it with the GIL released
and raises ReadError when the bytes do not hold the record. ``to_dict()``
gives the structure that ``vdat show --json`` writes as its ``record``
member, with int keys for the maps.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Union

from . import _core

#: What ``unpack`` and the free functions accept: any contiguous bytes-like object.
BytesLike = Union[bytes, bytearray, memoryview]


class _Record:
    __slots__ = ()

    def to_dict(self) -> dict[str, Any]:
        """The record as nested dicts and lists (map keys are ints, in ascending order)."""
        return dataclasses.asdict(self)  # type: ignore[call-overload, no-any-return]


@dataclasses.dataclass(slots=True)
class RenderTexture(_Record):
    """The texture files a render texture (top id byte 0x15) is made from."""

    id: int
    unknown: int
    unknown_byte: int
    textures: list[int]

    @staticmethod
    def unpack(data: BytesLike) -> RenderTexture:
        return _core._unpack_render_texture(data)  # type: ignore[no-any-return]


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
class QualityFilter(_Record):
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

    @staticmethod
    def unpack(data: BytesLike) -> QualityFilter:
        return _core._unpack_quality_filter(data)  # type: ignore[no-any-return]


@dataclasses.dataclass(slots=True)
class TabooTableEntry(_Record):
    """One entry of the banned-word table."""

    unknown1: int
    unknown2: int
    banned_patterns: list[str]


@dataclasses.dataclass(slots=True)
class TabooTable(_Record):
    """The banned words (file 0x0E00001E), entries by key."""

    id: int
    entries: dict[int, TabooTableEntry]

    @staticmethod
    def unpack(data: BytesLike) -> TabooTable:
        return _core._unpack_taboo_table(data)  # type: ignore[no-any-return]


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
class NameFilterTable(_Record):
    """The character-name rules (file 0x0E000020), by language key (1 is English)."""

    id: int
    language_data: dict[int, NameFilterLanguageData]

    @staticmethod
    def unpack(data: BytesLike) -> NameFilterTable:
        return _core._unpack_name_filter_table(data)  # type: ignore[no-any-return]


@dataclasses.dataclass(slots=True)
class BadData(_Record):
    """The set of bad object ids (file 0x0E00001A): id -> flag."""

    id: int
    bad: dict[int, int]

    @staticmethod
    def unpack(data: BytesLike) -> BadData:
        return _core._unpack_bad_data(data)  # type: ignore[no-any-return]
