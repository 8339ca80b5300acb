"""Adds and queries through the module: 100,000 vectors of dimension 512 with metadata.

Reports adds per second, queries per second with and without filters, sync and reopen time,
and resident memory; then add_vectors against a loop of add_vector, query_vectors in one batch
against one query per call, and recall@10 of an asset filter that 1 % of the vectors match. Run with the module on PYTHONPATH (or installed):
    python bench/bench_database.py [count]
"""

import gc
import resource
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import pyqlt

DIM = 512


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    rate = f", {count / elapsed:,.0f}/s" if count else ""
    print(f"{label:38s} {elapsed:8.2f} s{rate}")
    return result


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rng = np.random.default_rng(1)
    vectors = rng.normal(size=(count, DIM)).astype(np.float32)
    queries = rng.normal(size=(1000, DIM)).astype(np.float32)
    records = []
    for i in range(count):
        m = pyqlt.Metadata()
        m.type = pyqlt.DocumentType(i % 6)
        m.date = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}"
        m.asset = "rare" if i % 100 == 7 else ("gold", "silver", "dxy")[i % 3]
        m.bias = ("BULLISH", "BEARISH", "NEUTRAL")[i % 3]
        m.gold_price = 2000 + i % 500
        records.append(m)

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "db"
        base_rss = rss_mb()
        db = pyqlt.create_ostrand_db(str(path))

        def add_all():
            for v, m in zip(vectors, records):
                db.add_vector(v, m)

        timed(f"add {count} vectors", count, add_all)
        print(f"{'resident memory growth':38s} {rss_mb() - base_rss:8.0f} MB")

        def run(options, n=len(queries)):
            for q in queries[:n]:
                db.query_vector(q, options)

        plain = pyqlt.QueryOptions()
        timed("query k=10 (ef 50)", len(queries), lambda: run(plain))
        typed = pyqlt.QueryOptions()
        typed.type_filter = pyqlt.Chart
        timed("query k=10, type filter", len(queries), lambda: run(typed))
        ranged = pyqlt.QueryOptions()
        ranged.date_from, ranged.date_to, ranged.bias_filter = "2024-03-01", "2024-06-30", "BULLISH"
        timed("query k=10, date range + bias", len(queries), lambda: run(ranged))

        timed("sync", 0, db.sync)
        del db
        gc.collect()
        db = timed("reopen", 0, lambda: pyqlt.open_database(str(path)))
        timed("query k=10 after reopen", len(queries), lambda: run(plain))
        files = {p.name: p.stat().st_size / 2**20 for p in path.iterdir() if p.is_file()}
        print("files (MB): " + ", ".join(f"{k} {v:.1f}" for k, v in sorted(files.items())))
        batches(Path(tmp), vectors, records, queries, db)
        del db


def recall_at_1_percent(db, vectors, records, queries, k=10):
    """Recall@10 of an asset filter matching 1 % of the vectors: query_vector, query_vectors."""
    rare = np.array([m.asset == "rare" for m in records])
    candidates = np.flatnonzero(rare)
    unit = vectors[candidates] / np.linalg.norm(vectors[candidates], axis=1, keepdims=True)
    truth = [set(candidates[np.argsort(-(unit @ q))[:k]] + 1) for q in queries]
    options = pyqlt.QueryOptions()
    options.asset_filter = "rare"
    single = sum(len(t & {r.id for r in db.query_vector(q, options)}) for q, t in zip(queries, truth))
    ids, _ = db.query_vectors(queries, options)
    batch = sum(len(t & set(row)) for row, t in zip(ids, truth))
    return single / (k * len(queries)), batch / (k * len(queries))


def batches(tmp, vectors, records, queries, db):
    count = len(vectors)
    batch_db = pyqlt.create_ostrand_db(str(tmp / "batch"))
    ids = timed(f"add_vectors of {count}", count, lambda: batch_db.add_vectors(vectors, records))
    assert len(ids) == count
    del batch_db
    gc.collect()

    plain = pyqlt.QueryOptions()
    timed("query_vector k=10, one per call", len(queries), lambda: [db.query_vector(q, plain) for q in queries])
    timed("query_vectors k=10, one batch", len(queries), lambda: db.query_vectors(queries, plain))
    rare = pyqlt.QueryOptions()
    rare.asset_filter = "rare"
    timed("query_vector k=10, 1 % asset filter", len(queries), lambda: [db.query_vector(q, rare) for q in queries])
    timed("query_vectors k=10, 1 % asset filter", len(queries), lambda: db.query_vectors(queries, rare))
    single, batch = recall_at_1_percent(db, vectors, records, queries)
    print(f"{'recall@10 at 1 %: query_vector':38s} {single:8.3f}")
    print(f"{'recall@10 at 1 %: query_vectors':38s} {batch:8.3f}")


if __name__ == "__main__":
    main()
