"""The record classes, their typing stub and their pages in docs/python.md
all follow the library's description of each record type's fields."""

from __future__ import annotations

import dataclasses
import difflib
import re
from pathlib import Path

import pytest

import describe_records
import vennick_dat as vd
from vennick_dat._records import annotation, describe, docstring

DOCS = Path(__file__).resolve().parents[2] / "docs" / "python.md"
STRUCTS = describe()


def test_every_registry_type_is_described_and_its_structs_after_it() -> None:
    names = vd._core._record_type_names()
    assert [name for name in STRUCTS if name in names] == names
    nested = {field.value_class for struct in STRUCTS.values() for field in struct.fields if field.value_class}
    assert set(STRUCTS) == set(names) | nested
    assert [cls.__name__ for cls in vd._records.NESTED_TYPES] == [name for name in STRUCTS if name in nested]


@pytest.mark.parametrize("name", list(STRUCTS))
def test_class_follows_the_description(name: str) -> None:
    struct, cls = STRUCTS[name], getattr(vd, name)
    assert cls is getattr(vd._records, name) and name in vd.__all__
    assert [(f.name, f.type) for f in dataclasses.fields(cls)] == [(f.name, annotation(f)) for f in struct.fields]
    assert cls.__doc__ == docstring(struct)
    assert cls.__slots__ == tuple(f.name for f in struct.fields)
    assert hasattr(cls, "unpack") == (name in vd._core._record_type_names())


def test_typing_stub_is_written_from_the_description() -> None:
    expected, actual = describe_records.stub_text(), describe_records.STUB.read_text(encoding="utf-8")
    diff = "".join(difflib.unified_diff(actual.splitlines(True), expected.splitlines(True), "_records.pyi", "expected"))
    assert not diff, f"rewrite the stub with python/tests/describe_records.py:\n{diff}"


def _field_rows(section: str) -> list[str]:
    """The rows of a section's table that name a field (methods have parentheses)."""
    return [row for row in section.splitlines() if re.match(r"\| `\w+` \|", row)]


@pytest.mark.parametrize("name", list(STRUCTS))
def test_docs_list_the_described_fields(name: str) -> None:
    page = DOCS.read_text(encoding="utf-8")
    found = re.search(rf"^### {name}\n(.*?)(?=^##)", page, re.MULTILINE | re.DOTALL)
    assert found, f"docs/python.md has no section {name}"
    assert _field_rows(found.group(1)) == describe_records.doc_rows(STRUCTS[name])
