"""python_bulk_vs_cpp: payload bytes/s of db.get_file over every file of the
bulk archive from Python, beside the C++ get_file loop of vennick_dat_bench
(bulk/get_file_every_file) on the same archive.

The two sides alternate, one Python pass then one run of the C++ benchmark,
so that both meet the same load on a shared machine; the figures are the
medians. Both read from the page cache (the C++ program reads the archive
once before it measures, and so does the first, untimed Python pass).

    PYTHONPATH=build/bench/python python3 bench/python_bulk_vs_cpp.py \\
        --bench build/bench/bench/vennick_dat_bench --data-dir build/bench/data
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import vennick_dat as vd

BULK_ARCHIVE = "bulk.dat"
CPP_BENCHMARK = "bulk/get_file_every_file"


def python_pass(db: vd.DatDatabase, ids: list[int]) -> tuple[int, float]:
    """Reads every file once: (payload bytes, seconds)."""
    get_file = db.get_file
    payload = 0
    start = time.perf_counter()
    for file_id in ids:
        payload += len(get_file(file_id))
    return payload, time.perf_counter() - start


def cpp_bytes_per_second(bench: Path, data_dir: Path) -> float:
    """One run of the C++ bulk benchmark; its console report is dropped."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "bulk.json"
        subprocess.run(
            [str(bench), f"--data-dir={data_dir}", f"--benchmark_filter=^{CPP_BENCHMARK}(/|$)",
             f"--benchmark_out={out}", "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs = json.loads(out.read_text())["benchmarks"]
    return float(next(run["bytes_per_second"] for run in runs if run["name"].startswith(CPP_BENCHMARK)))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", type=Path, required=True, help="the vennick_dat_bench executable")
    parser.add_argument("--data-dir", type=Path, required=True, help="the benchmarks' data directory")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    with vd.DatDatabase.open(args.data_dir / BULK_ARCHIVE) as db:
        # Storage order, as the C++ loop reads them.
        ids = sorted(db.files, key=lambda file_id: db.files[file_id].offset)
        payload, _ = python_pass(db, ids)  # untimed: fills the page cache
        python_rates, cpp_rates = [], []
        for _ in range(args.repetitions):
            _, seconds = python_pass(db, ids)
            python_rates.append(payload / seconds)
            cpp_rates.append(cpp_bytes_per_second(args.bench, args.data_dir))

    python_rate = statistics.median(python_rates)
    cpp_rate = statistics.median(cpp_rates)
    # The ratio first, so that it follows the other ratios bench/run prints.
    print(f"python_bulk_vs_cpp: {python_rate / cpp_rate:.2f}")
    print(f"\n7. reading every file of {BULK_ARCHIVE} from Python ({len(ids)} files, {payload / 2**20:.1f} MiB payload); "
          "goal: at least 0.8 of the C++ loop")
    print(f"    {'db.get_file from Python, storage order':<60} {python_rate / 1e9:>13.3f} GB/s")
    print(f"    {'the C++ loop (bulk/get_file_every_file)':<60} {cpp_rate / 1e9:>13.3f} GB/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
