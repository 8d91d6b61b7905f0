"""The interpreter exits cleanly while daemon threads are inside a call.

At exit the interpreter ends a daemon thread that asks for the GIL back; a
call that took it back from a C++ destructor made the process abort. Each
case runs in a fresh interpreter, whose exit status is the test's outcome.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

import ids

_PREAMBLE = """
import os, sys, threading, time
import vennick_dat as vd

db = vd.DatDatabase.open(sys.argv[1])
compressed = db.files[{compressed}]
stored = db.read_file_data(compressed.offset, compressed.size)
calls = {{
    "get_file": lambda: db.get_file({compressed}),
    "decompress_lrs": lambda: vd.decompress_lrs(stored),
    "get_record": lambda: db.get_record({record}),
    "parse_record": lambda: vd.parse_record({record}, db.get_file({record})),
}}
call = calls[sys.argv[2]]
started = threading.Barrier(5)

def busy():
    started.wait()
    while True:
        call()

for _ in range(4):
    threading.Thread(target=busy, daemon=True).start()
started.wait()
""".format(compressed=ids.COMPRESSED, record=ids.RENDER_TEXTURE)

# The interpreter exits with four threads calling as fast as they can.
_EXIT = _PREAMBLE + """
time.sleep(0.05)
"""

# Twenty children forked while the threads call, each exiting as a program
# does (atexit, finalization); then the parent exits with its threads busy.
_FORKS = _PREAMBLE + """
for _ in range(20):
    time.sleep(0.002)
    pid = os.fork()
    if pid == 0:
        call()
        sys.exit(0)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        print("child exited with", os.waitstatus_to_exitcode(status), flush=True)
        sys.exit(1)
"""

CALLS = ("get_file", "decompress_lrs", "get_record", "parse_record")


@pytest.mark.parametrize("script", [_EXIT, _FORKS], ids=["exit", "forks"])
@pytest.mark.parametrize("call", CALLS)
def test_exits_with_status_0_while_daemon_threads_call(archive_dir: Path, script: str, call: str) -> None:
    for _ in range(3):
        result = subprocess.run(
            [sys.executable, "-W", "ignore::DeprecationWarning", "-c", script, str(archive_dir / "records.dat"), call],
            capture_output=True, text=True, timeout=120, check=False,
        )
        assert result.returncode == 0, result.stdout + result.stderr
        assert "terminate called" not in result.stderr
