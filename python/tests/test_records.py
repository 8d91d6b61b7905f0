"""The record types: parsed values, bytes-like input, equality, repr, to_dict,
to_dict against `vdat show --json` for every record of two archives, and
parse_record / get_record, which pick the type by id."""

from __future__ import annotations

import array
import copy
import dataclasses
import json
import subprocess
from pathlib import Path

import pytest

import ids
import vennick_dat as vd

#: Each record type's file in records.dat and its class.
RECORD_TYPES = {ids.RECORD_IDS[name]: getattr(vd, name) for name in vd._core._record_type_names()}


def test_render_texture(records_db: vd.DatDatabase) -> None:
    r = vd.RenderTexture.unpack(records_db.get_file(ids.RENDER_TEXTURE))
    assert (r.id, r.unknown, r.unknown_byte, r.textures) == (ids.RENDER_TEXTURE, -7, 200, [0x06000001, 0x05000002, 0x07000003])


def test_quality_filter(records_db: vd.DatDatabase) -> None:
    q = vd.QualityFilter.unpack(records_db.get_file(ids.QUALITY_FILTER))
    assert q.id == ids.QUALITY_FILTER
    assert q.int_stat_filter == [1, 2, 3] and q.float_stat_filter == [4] and q.skill_stat_filter == [0xFFFFFFFF, 6]
    names = [name for name, _ in q.lists()]
    assert names == [
        "int_stat_filter", "int64_stat_filter", "bool_stat_filter", "float_stat_filter", "did_stat_filter",
        "iid_stat_filter", "string_stat_filter", "position_stat_filter", "attribute_stat_filter",
        "attribute_2nd_stat_filter", "skill_stat_filter",
    ]
    assert all(values == getattr(q, name) for name, values in q.lists())


def test_taboo_table(records_db: vd.DatDatabase) -> None:
    t = vd.TabooTable.unpack(records_db.get_file(ids.TABOO_TABLE))
    assert t.id == ids.TABOO_TABLE and list(t.entries) == [1, 7]
    assert t.entries[1] == vd.TabooTableEntry(unknown1=0xAABBCCDD, unknown2=0x1234, banned_patterns=["bad", "wörd"])
    assert t.entries[7].banned_patterns == ["*x*"]


def test_name_filter_table(records_db: vd.DatDatabase) -> None:
    n = vd.NameFilterTable.unpack(records_db.get_file(ids.NAME_FILTER_TABLE))
    assert list(n.language_data) == [1, 2]
    assert n.language_data[1].compound_letter_groups == ["th", "ch", "ph"]
    assert n.language_data[2] == vd.NameFilterLanguageData(
        maximum_same_characters_in_a_row=3, maximum_vowels_in_a_row=4, first_n_characters_must_have_a_vowel=5,
        vowel_containing_substring_length=6, extra_allowed_characters="é-'", compound_letter_groups=["sch", "ß"])


def test_bad_data(records_db: vd.DatDatabase) -> None:
    b = vd.BadData.unpack(records_db.get_file(ids.BAD_DATA))
    assert b == vd.BadData(id=ids.BAD_DATA, bad={5: 1, 0x10: 1, 0x20: 1})
    assert list(b.bad) == [5, 0x10, 0x20]  # ascending, as vdat writes them


@pytest.mark.parametrize(
    "wrap", [bytes, bytearray, memoryview, lambda b: memoryview(b"--" + b)[2:], lambda b: array.array("B", b)],
    ids=["bytes", "bytearray", "memoryview", "memoryview-slice", "array"],
)
@pytest.mark.parametrize("file_id", list(RECORD_TYPES), ids=hex)
def test_unpack_accepts_any_bytes_like(records_db: vd.DatDatabase, file_id: int, wrap) -> None:
    data = records_db.get_file(file_id)
    parse = RECORD_TYPES[file_id].unpack
    assert parse(wrap(data)) == parse(data)


@pytest.mark.parametrize("value", ["text", 5, None, [1, 2]])
def test_unpack_refuses_what_is_not_bytes_like(value: object) -> None:
    with pytest.raises(TypeError):
        vd.BadData.unpack(value)  # type: ignore[arg-type]


def test_records_compare_by_value_and_read_well(records_db: vd.DatDatabase) -> None:
    data = records_db.get_file(ids.TABOO_TABLE)
    a, b = vd.TabooTable.unpack(data), vd.TabooTable.unpack(data)
    assert a == b and a is not b
    b.entries[7].unknown1 += 1
    assert a != b
    assert a != vd.BadData.unpack(records_db.get_file(ids.BAD_DATA))
    assert repr(a).startswith("TabooTable(id=234881054, entries={1: TabooTableEntry(unknown1=2864434397, ")


def vdat_record(vdat: Path, archive: Path, file_id: int) -> dict:
    """The `record` member of `vdat show --json`, with the decimal map keys as ints."""
    shown = subprocess.run([str(vdat), "show", str(archive), f"0x{file_id:08X}", "--json"],
                           check=True, capture_output=True, text=True, encoding="utf-8").stdout

    def int_keys(pairs: list[tuple[str, object]]) -> dict:
        return {int(k) if k.isdigit() else k: v for k, v in pairs}

    document = json.loads(shown, object_pairs_hook=int_keys)
    assert document["type"] == ids.record_class(file_id).__name__
    return document["record"]


@pytest.mark.parametrize("archive", ["records.dat", "demo.dat"])
def test_to_dict_matches_vdat_show_json(archive_dir: Path, vdat: Path, archive: str) -> None:
    path = archive_dir / archive
    with vd.DatDatabase.open(path) as db:
        records = {file_id: ids.record_class(file_id) for file_id in db.files if ids.record_class(file_id)}
        assert set(records.values()) == set(RECORD_TYPES.values())  # every type is compared
        for file_id, kind in records.items():
            mine = kind.unpack(db.get_file(file_id)).to_dict()
            theirs = vdat_record(vdat, path, file_id)
            assert mine == theirs, hex(file_id)
            assert json.dumps(mine) == json.dumps(theirs), hex(file_id)  # the same member and key order


def test_record_classes_follow_the_library_registry() -> None:
    names = [cls.__name__ for cls in vd._records.RECORD_TYPES]
    assert names == vd._core._record_type_names()
    assert all(name in vd.__all__ and getattr(vd, name) is cls for name, cls in zip(names, vd._records.RECORD_TYPES))


@pytest.mark.parametrize("file_id", list(RECORD_TYPES), ids=hex)
def test_parse_record_and_get_record_pick_the_type_by_id(records_db: vd.DatDatabase, file_id: int) -> None:
    data = records_db.get_file(file_id)
    expected = RECORD_TYPES[file_id].unpack(data)
    assert type(expected) is RECORD_TYPES[file_id]
    assert vd.parse_record(file_id, data) == expected
    assert vd.parse_record(file_id, memoryview(data)) == expected
    assert records_db.get_record(file_id) == expected


def test_parse_record_errors() -> None:
    with pytest.raises(vd.DatError) as no_type:
        vd.parse_record(0x01000001, b"\x00" * 16)
    assert (no_type.value.kind, str(no_type.value)) == ("Other", "file 0x01000001 is of no record type")
    with pytest.raises(vd.ReadError) as cut:
        vd.parse_record(ids.BAD_DATA, b"\x1a\x00")
    assert cut.value.kind == "EndOfData"


@pytest.mark.parametrize(
    ("file_id", "kind", "message"),
    [
        (0x0E010009, "NotFound", "file 0x0E010009 not found in archive"),
        (ids.FRAGMENTED, "Other", f"file 0x{ids.FRAGMENTED:08X} is of no record type"),
        (0x02000000, "Other", "file 0x02000000 is of no record type"),
    ],
)
def test_get_record_errors(
    archive_dir: Path, records_db: vd.DatDatabase, file_id: int, kind: str, message: str
) -> None:
    with pytest.raises(vd.DatError) as error:
        records_db.get_record(file_id)
    path = str(archive_dir / "records.dat")
    assert (error.value.kind, str(error.value)) == (kind, f"{path}: {message}")
    assert (error.value.path, error.value.id) == (path, file_id)


def test_records_are_built_by_field_name(records_db: vd.DatDatabase) -> None:
    """A class whose fields come in another order still gets each value in its own field."""

    @dataclasses.dataclass
    class BadData:
        bad: dict[int, int]
        id: int

    classes = {cls.__name__: cls for cls in (*vd._records.RECORD_TYPES, *vd._records.NESTED_TYPES)}
    register = dict(DatError=vd.DatError, ReadError=vd.ReadError, FileMapping=vd.FileMapping)
    vd._core._register_python_types(**register, **{**classes, "BadData": BadData})
    try:
        record = records_db.get_record(ids.BAD_DATA)
    finally:
        vd._core._register_python_types(**register, **classes)
    assert type(record) is BadData
    assert (record.id, record.bad) == (ids.BAD_DATA, {5: 1, 0x10: 1, 0x20: 1})


def test_to_dict_is_asdict_built_directly(records_db: vd.DatDatabase, monkeypatch: pytest.MonkeyPatch) -> None:
    records = [records_db.get_record(file_id) for file_id in ids.RECORDS]
    expected = [dataclasses.asdict(record) for record in records]

    def forbidden(*args: object, **kwargs: object) -> None:
        raise AssertionError("to_dict walks the record itself; asdict and deepcopy cost ten times the parse")

    monkeypatch.setattr(dataclasses, "asdict", forbidden)
    monkeypatch.setattr(copy, "deepcopy", forbidden)
    for record, want in zip(records, expected):
        got = record.to_dict()
        assert got == want
        # A copy: changing it leaves the record as it was.
        for value in got.values():
            if isinstance(value, (list, dict)):
                value.clear()
        assert dataclasses.asdict.__name__ == "forbidden" and record.to_dict() == want
