"""docs/vdat.md lists the keys that each `vdat ... --json` writes: the keys of
the one object (of each row, for ls) under "### vdat COMMAND --json", as the
first column of its table. Each command runs here on writer-made archives,
with the options that add keys, and must write exactly those keys.
"""

from __future__ import annotations

import json
import re
import subprocess
from pathlib import Path

import pytest

PAGE = Path(__file__).resolve().parents[2] / "docs" / "vdat.md"

_SECTION = re.compile(r"^### vdat (\w+) \\?--json")  # written \--json there, so that Doxygen keeps both dashes
_KEY_ROW = re.compile(r"^\| `(\w+)` \|")

# command -> (arguments after the command, given the archives; exit statuses that are success)
CASES = {
    "info": (lambda a: [a / "records.dat", "--json"], {0}),
    "ls": (lambda a: [a / "records.dat", "--json"], {0}),
    "show": (lambda a: [a / "records.dat", "0x15000001", "--json", "--fields"], {0}),
    "verify": (lambda a: [a / "records.dat", "--json"], {0, 1}),
    "diff": (lambda a: [a / "records.dat", a / "demo.dat", "--json", "--records"], {1}),
}


def documented_keys() -> dict[str, list[str]]:
    keys: dict[str, list[str]] = {}
    command = None
    for line in PAGE.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            section = _SECTION.match(line)
            command = section.group(1) if section else None
            if command:
                keys[command] = []
        elif command and (row := _KEY_ROW.match(line)):
            keys[command].append(row.group(1))
    return keys


def test_every_json_command_has_a_section() -> None:
    assert sorted(documented_keys()) == sorted(CASES)


@pytest.mark.parametrize("command", sorted(CASES))
def test_documented_keys_are_the_keys_written(command: str, vdat: Path, archive_dir: Path) -> None:
    arguments, statuses = CASES[command]
    run = subprocess.run([vdat, command, *arguments(archive_dir)], capture_output=True, text=True)
    assert run.returncode in statuses, run.stderr
    document = json.loads(run.stdout)
    if command == "ls":
        assert document, "ls wrote no rows"
        document = document[0]
    # Written in the documented order, too.
    assert list(document) == documented_keys()[command]
