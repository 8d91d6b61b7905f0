"""Many threads reading one open archive, and closing it while they read."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import vennick_dat as vd

THREADS = 8


def test_threads_read_the_same_bytes_as_one(demo_db: vd.DatDatabase) -> None:
    file_ids = list(demo_db.files)
    expected = {file_id: demo_db.get_file(file_id) for file_id in file_ids}
    with ThreadPoolExecutor(THREADS) as pool:
        # Each thread walks the ids from its own starting point.
        rounds = [file_ids[i * len(file_ids) // THREADS:] + file_ids[: i * len(file_ids) // THREADS]
                  for i in range(THREADS)]
        results = list(pool.map(lambda order: {i: demo_db.get_file(i) for i in order}, rounds))
    assert all(result == expected for result in results)


def test_threads_unpack_at_once(demo_db: vd.DatDatabase) -> None:
    texture_ids = [i for i in demo_db.files if i >> 24 == 0x15]
    data = [demo_db.get_file(i) for i in texture_ids]
    expected = [vd.RenderTexture.unpack(d) for d in data]
    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(lambda _: [vd.RenderTexture.unpack(d) for d in data], range(THREADS)))
    assert all(result == expected for result in results)


def test_close_while_threads_read(archive_dir) -> None:
    db = vd.DatDatabase.open(archive_dir / "demo.dat")
    file_ids = list(db.files)
    expected = {file_id: db.get_file(file_id) for file_id in file_ids}
    started = threading.Barrier(THREADS + 1)
    outcomes: list[str] = []

    def read_until_closed() -> None:
        started.wait()
        for _ in range(50):
            for file_id in file_ids:
                try:
                    assert db.get_file(file_id) == expected[file_id]
                except ValueError:
                    outcomes.append("closed")
                    return
        outcomes.append("finished")

    threads = [threading.Thread(target=read_until_closed) for _ in range(THREADS)]
    for t in threads:
        t.start()
    started.wait()
    db.close()
    for t in threads:
        t.join()
    assert len(outcomes) == THREADS and "closed" in outcomes
