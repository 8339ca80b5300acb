"""Queries per second from one and from two Python threads sharing one database.

The database calls run without the interpreter lock, so two threads on a machine with two
free cores should answer close to twice the queries of one. Run with the module on PYTHONPATH:
    python bench/bench_threads.py [count] [queries per thread]
"""

import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

import pyqlt

DIM = 128


def queries_per_second(db, queries, threads):
    def run():
        for q in queries:
            db.query_vector(q)

    workers = [threading.Thread(target=run) for _ in range(threads)]
    start, cpu_start = time.perf_counter(), time.process_time()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    wall = time.perf_counter() - start
    # Cores in use on average: close to 1 while the calls hold the interpreter lock.
    return threads * len(queries) / wall, (time.process_time() - cpu_start) / wall


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    per_thread = int(sys.argv[2]) if len(sys.argv) > 2 else 4_000
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as directory:
        config = pyqlt.DatabaseConfig()
        config.path = Path(directory) / "db"
        config.dimension = DIM
        db = pyqlt.VectorDatabase(config)
        db.init()
        for v in rng.normal(size=(count, DIM)).astype(np.float32):
            db.add_vector(v, pyqlt.Metadata())
        queries = list(rng.normal(size=(per_thread, DIM)).astype(np.float32))
        queries_per_second(db, queries[:200], 1)  # warm up
        one, one_cores = queries_per_second(db, queries, 1)
        two, two_cores = queries_per_second(db, queries, 2)
        print(f"{count} vectors of dimension {DIM}, k = 10")
        print(f"1 thread : {one:10,.0f} queries/s, {one_cores:.2f} cores busy")
        print(f"2 threads: {two:10,.0f} queries/s, {two_cores:.2f} cores busy ({two / one:.2f}x)")


if __name__ == "__main__":
    main()
