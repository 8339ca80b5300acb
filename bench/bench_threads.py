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
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return threads * len(queries) / (time.perf_counter() - start)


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
        one = queries_per_second(db, queries, 1)
        two = queries_per_second(db, queries, 2)
        print(f"{count} vectors of dimension {DIM}, k = 10")
        print(f"1 thread : {one:10,.0f} queries/s")
        print(f"2 threads: {two:10,.0f} queries/s  ({two / one:.2f}x)")


if __name__ == "__main__":
    main()
