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

@dataclasses.dataclass(slots=True)
class RenderTexture(_ParsedRecord):
    """The texture files a render texture (top id byte 0x15) is made from.

    Attributes:
        id: the record's own file id, as stored
        unknown: kept as read; its meaning is not known
        unknown_byte: kept as read; its meaning is not known
        textures: texture file ids, in file order
    """

    id: int
    unknown: int
    unknown_byte: int
    textures: list[int]

@dataclasses.dataclass(slots=True)
class QualityFilter(_NamedLists):
    """Eleven lists of stat ids (files whose id has the top 16 bits 0x0E01).

    Attributes:
        id: the record's own file id, as stored
        int_stat_filter: integer stats
        int64_stat_filter: 64-bit integer stats
        bool_stat_filter: boolean stats
        float_stat_filter: floating-point stats
        did_stat_filter: data-id stats
        iid_stat_filter: instance-id stats
        string_stat_filter: string stats
        position_stat_filter: position stats
        attribute_stat_filter: attributes
        attribute_2nd_stat_filter: secondary attributes
        skill_stat_filter: skills
    """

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

@dataclasses.dataclass(slots=True)
class TabooTable(_ParsedRecord):
    """The banned words (file 0x0E00001E), entries by key.

    Attributes:
        id: the record's own file id, as stored
        entries: the entries by key
    """

    id: int
    entries: dict[int, TabooTableEntry]

@dataclasses.dataclass(slots=True)
class TabooTableEntry(_Record):
    """One entry of the banned-word table.

    Attributes:
        unknown1: kept as read; its meaning is not known
        unknown2: kept as read; its meaning is not known
        banned_patterns: the banned patterns, UTF-8
    """

    unknown1: int
    unknown2: int
    banned_patterns: list[str]

@dataclasses.dataclass(slots=True)
class NameFilterTable(_ParsedRecord):
    """The character-name rules (file 0x0E000020), by language key (1 is English).

    Attributes:
        id: the record's own file id, as stored
        language_data: the rules of each language, by key
    """

    id: int
    language_data: dict[int, NameFilterLanguageData]

@dataclasses.dataclass(slots=True)
class NameFilterLanguageData(_Record):
    """The character-name rules of one language.

    Attributes:
        maximum_same_characters_in_a_row: most repeats of one character in a row
        maximum_vowels_in_a_row: most vowels in a row
        first_n_characters_must_have_a_vowel: a vowel must appear among this many first characters
        vowel_containing_substring_length: every substring this long must hold a vowel
        extra_allowed_characters: characters allowed beyond letters, UTF-8
        compound_letter_groups: letter groups that count as one, UTF-8, in file order
    """

    maximum_same_characters_in_a_row: int
    maximum_vowels_in_a_row: int
    first_n_characters_must_have_a_vowel: int
    vowel_containing_substring_length: int
    extra_allowed_characters: str
    compound_letter_groups: list[str]

@dataclasses.dataclass(slots=True)
class BadData(_ParsedRecord):
    """The set of bad object ids (file 0x0E00001A): id -> flag.

    Attributes:
        id: the record's own file id, as stored
        bad: flag value by WCID
    """

    id: int
    bad: dict[int, int]

RECORD_TYPES: tuple[type[_ParsedRecord], ...]
NESTED_TYPES: tuple[type[_Record], ...]

Record: TypeAlias = Union[RenderTexture, QualityFilter, TabooTable, NameFilterTable, BadData]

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
