"""DatDatabase.grep yields what vdat grep prints, lazily, with vdat's errors."""

from __future__ import annotations

import subprocess
from collections.abc import Iterator
from pathlib import Path

import pytest

import vennick_dat as vd


def vdat_lines(vdat: Path, archive: Path, *args: str) -> list[str]:
    run = subprocess.run([str(vdat), "grep", *args, str(archive)], capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stderr
    return run.stdout.splitlines()


def as_line(match: vd.GrepMatch) -> str:
    """The match as a vdat grep line."""
    place = match.path if match.path is not None else f"@{match.start}"
    return f"0x{match.id:08X}:{place}:{match.shown}"


SEARCHES: list[tuple[list[str], dict[str, object]]] = [
    (["0x06"], {"pattern": "0x06"}),
    (["-i", "^SCH$|RD"], {"pattern": "^SCH$|RD", "ignore_case": True}),
    (["-F", "*x*"], {"pattern": "*x*", "fixed_strings": True}),
    (["."], {"pattern": "."}),
    (["--bytes", "0000"], {"bytes": b"\0\0"}),
    (["--bytes", "1e00000e"], {"bytes": "1e 00 00 0e"}),
    (["--id", "1"], {"id": 1}),
    (["--id", "0x06000001"], {"id": 0x06000001}),
    ([".", "--type", "TabooTable", "--type", "BadData"], {"pattern": ".", "types": ["TabooTable", vd.BadData]}),
    (["--bytes", "00", "--type", "other"], {"bytes": b"\0", "types": ["other"]}),
]


@pytest.mark.parametrize(("args", "kwargs"), SEARCHES, ids=[" ".join(args) for args, _ in SEARCHES])
def test_grep_finds_what_vdat_grep_prints(archive_dir: Path, vdat: Path, args: list[str],
                                          kwargs: dict[str, object]) -> None:
    found = 0
    for name in ("records.dat", "demo.dat"):
        with vd.DatDatabase.open(archive_dir / name) as db:
            matches = list(db.grep(**kwargs))  # type: ignore[arg-type]
            files = {m.id: db.get_whole_file(m.id) for m in matches}
        assert [as_line(m) for m in matches] == vdat_lines(vdat, archive_dir / name, *args)
        for m in matches:
            kind = vd.record_type_of(m.id)
            assert m.type == (None if kind is None else kind.__name__)
            if m.value is None:  # bytes: where they lie in the file
                assert m.path is None and files[m.id][m.start:m.end] in (b"\0\0", b"\x1e\0\0\x0e", b"\0")
            else:
                assert 0 <= m.start <= m.end <= len(m.value)
        found += len(matches)
    assert found != 0


def test_match_fields_are_python_values(records_db: vd.DatDatabase) -> None:
    # str indexes, not UTF-8 offsets: "wörd"[2:4] is "rd".
    (match,) = records_db.grep("RD", ignore_case=True)
    assert match == vd.GrepMatch(0x0E00001E, "TabooTable", "entries[1].banned_patterns[1]", "w\u00f6rd", "w\u00f6rd",
                                 2, 4)
    (ref,) = records_db.grep(id=0x07000003)
    assert (ref.path, ref.value, ref.start, ref.end) == ("textures[2]", "0x07000003", 0, 10)


def test_grep_is_lazy(records_db: vd.DatDatabase) -> None:
    matches = records_db.grep(".")
    assert isinstance(matches, Iterator) and not isinstance(matches, list)
    first = next(matches)
    assert first.id == 0x0E00001A
    # Files are read as the iterator is advanced: a closed archive stops it.
    records_db.close()
    with pytest.raises(ValueError):
        list(matches)


def test_argument_errors_in_vdat_words(records_db: vd.DatDatabase) -> None:
    cases: list[tuple[dict[str, object], type[Exception], str]] = [
        ({"pattern": "a("}, ValueError, "bad PATTERN 'a(': missing ): a("),
        ({"bytes": "dea"}, ValueError, "bytes 'dea': expected hex digits, two for each byte"),
        ({"bytes": b""}, ValueError, "bytes: expected at least one byte"),
        ({"pattern": "a", "types": ["Texture"]}, ValueError, "'Texture' is not a record type"),
        ({"id": 1 << 32}, OverflowError, "file id"),
        ({}, TypeError, "one of pattern, bytes and id"),
        ({"pattern": "a", "id": 1}, TypeError, "one of pattern, bytes and id"),
        ({"bytes": b"a", "ignore_case": True}, TypeError, "options of a pattern"),
    ]
    for kwargs, error, message in cases:
        with pytest.raises(error) as caught:
            records_db.grep(**kwargs)  # type: ignore[arg-type]  # raised at the call, before any read
        assert message in str(caught.value), kwargs


def test_unreadable_files_raise_or_go_to_onerror(archive_dir: Path, vdat: Path) -> None:
    path = archive_dir / "short_expansion.dat"
    run = subprocess.run([str(vdat), "grep", "-c", "--bytes", "00", str(path)], capture_output=True, text=True)
    assert run.returncode == 2
    messages = [line.removeprefix("vdat grep: ") for line in run.stderr.splitlines()]
    with vd.DatDatabase.open(path) as db:
        with pytest.raises(vd.DatError) as caught:
            list(db.grep(bytes=b"\0"))
        assert str(caught.value) == f"{path}: {messages[0]}"
        assert caught.value.id is not None
        errors: list[vd.DatError] = []
        found = {m.id for m in db.grep(bytes=b"\0", onerror=errors.append)}
    assert [str(e) for e in errors] == [f"{path}: {m}" for m in messages]
    assert [f"0x{i:08X}" for i in sorted(found)] == [line.split(":")[0] for line in run.stdout.splitlines()]
