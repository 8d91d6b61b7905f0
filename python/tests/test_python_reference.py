"""docs/python.md documents exactly the package's public names, and each
class's public members.

The page gives each public name a heading "### name" (underscores may be
escaped, "\\_") and lists a class's members in a table whose rows start with "| `member` " or "| `member(...)` ".
A class's members are the public names it defines itself or takes from a
private base of the package (_Record, _ParsedRecord); what a public base
defines is listed under that base.
"""

from __future__ import annotations

import inspect
import re
from pathlib import Path

import vennick_dat as vd

PAGE = Path(__file__).resolve().parents[2] / "docs" / "python.md"

_NAME_HEADING = re.compile(r"^### ((?:\\_|\w)+)$")  # Markdown escapes a leading underscore
_OTHER_HEADING = re.compile(r"^#{1,3} ")
_MEMBER_ROW = re.compile(r"^\| `(\w+)")


def documented() -> dict[str, set[str]]:
    """Each name with a heading of its own on the page, with the members its table lists."""
    names: dict[str, set[str]] = {}
    current: str | None = None
    in_code = False
    for line in PAGE.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_code = not in_code
        if in_code:
            continue
        if heading := _NAME_HEADING.match(line):
            current = heading.group(1).replace("\\_", "_")
            assert current not in names, f"{current} has two sections"
            names[current] = set()
        elif _OTHER_HEADING.match(line):
            current = None
        elif current is not None and (row := _MEMBER_ROW.match(line)):
            names[current].add(row.group(1))
    return names


def public_names() -> set[str]:
    """__all__, and whatever else the package shows without an underscore (its imported modules apart)."""
    shown = {name for name in dir(vd) if not name.startswith("_") and not inspect.ismodule(getattr(vd, name))}
    return set(vd.__all__) | shown


def _own_and_private_bases(cls: type) -> list[type]:
    return [
        klass
        for klass in cls.__mro__
        if klass is cls or (klass.__name__.startswith("_") and klass.__module__.startswith("vennick_dat"))
    ]


def public_members(obj: object) -> set[str]:
    if not inspect.isclass(obj):
        return set()
    members: set[str] = set()
    for klass in _own_and_private_bases(obj):
        members |= set(vars(klass)) | set(vars(klass).get("__annotations__", {}))
    return {name for name in members if not name.startswith("_")}


def test_the_page_documents_exactly_the_public_names() -> None:
    names = set(documented())
    assert sorted(public_names() - names) == [], "public names missing from docs/python.md"
    assert sorted(names - public_names()) == [], "names documented in docs/python.md that the package lacks"


def test_the_page_documents_exactly_each_class_s_members() -> None:
    pages = documented()
    wrong = {}
    for name in sorted(public_names() & set(pages)):
        actual = public_members(getattr(vd, name))
        if actual != pages[name]:
            wrong[name] = {"missing": sorted(actual - pages[name]), "gone": sorted(pages[name] - actual)}
    assert wrong == {}


def test_the_member_rule_sees_what_it_should() -> None:
    # Fields, inherited unpack/to_dict, methods, properties and annotated attributes.
    assert {"id", "textures", "unpack", "to_dict"} <= public_members(vd.RenderTexture)
    assert "lists" in public_members(vd.QualityFilter)
    assert {"get_file", "files", "open"} <= public_members(vd.DatDatabase)
    assert public_members(vd.Error) == {"kind", "debug"}
    assert public_members(vd.DatFileNotFoundError) == set()
