"""A child forked while another thread reads can still use and close the archive."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import ids

# Run in a fresh interpreter: forking the pytest process itself would copy
# its threads' state too. Every wait is bounded; a child that hangs is killed
# and reported.
_SCRIPT = """
import os, signal, sys, threading, time
import vennick_dat as vd

path, file_id, forks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = vd.DatDatabase.open(path)
expected = db.get_file(file_id)
stop = threading.Event()

def read():
    while not stop.is_set():
        db.get_file(file_id)

reader = threading.Thread(target=read)
reader.start()
hung = 0
for _ in range(forks):
    time.sleep(0.002)
    pid = os.fork()
    if pid == 0:
        ok = db.get_file(file_id) == expected and db.files[file_id].id == file_id
        db.close()
        os._exit(0 if ok and db.closed else 1)
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.waitstatus_to_exitcode(status) != 0:
                print("child failed", flush=True)
                hung += 1
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("child hung", flush=True)
            hung += 1
            break
        time.sleep(0.005)
stop.set()
reader.join()
db.close()
sys.exit(1 if hung else 0)
"""


def test_child_forked_during_a_read_uses_and_closes_the_archive(archive_dir: Path) -> None:
    result = subprocess.run(
        [sys.executable, "-W", "ignore::DeprecationWarning", "-c", _SCRIPT,
         str(archive_dir / "records.dat"), str(ids.COMPRESSED), "20"],
        capture_output=True, text=True, timeout=240, check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr
