"""A tour of pyqlt on the kind of data it was built for.

A market-analysis pipeline writes daily journals, weekly rundowns and chart images. Their
embedding vectors are computed elsewhere; here we make stand-ins with NumPy (a per-asset
direction plus noise), store them with realistic metadata, query, maintain and reopen the
database, and export the metadata for training.
"""

import datetime as dt
import json
import shutil
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import numpy as np

import pyqlt

DIM = 384
ASSETS = ["gold", "silver", "dxy", "us10y", "gsr"]
BIASES = ["BULLISH", "BEARISH", "NEUTRAL"]
TYPES = [pyqlt.Journal, pyqlt.Chart, pyqlt.WeeklyRundown, pyqlt.PreMarket, pyqlt.EconomicCalendar]


@contextmanager
def step(title):
    start = time.perf_counter()
    print(f"\n== {title}")
    yield
    print(f"   ({(time.perf_counter() - start) * 1000:.1f} ms)")


def make_corpus(rng, days=400):
    """One record per document: metadata plus a vector near its asset's direction."""
    directions = {asset: rng.normal(size=DIM).astype(np.float32) for asset in ASSETS}
    start = dt.date(2024, 1, 1)
    gold, silver = 2050.0, 23.2
    corpus = []
    for day in range(days):
        date = (start + dt.timedelta(days=day)).isoformat()
        gold *= 1 + rng.normal(0, 0.008)
        silver *= 1 + rng.normal(0, 0.012)
        for doc in range(8):
            asset = ASSETS[(day + doc) % len(ASSETS)]
            m = pyqlt.Metadata()
            m.type = TYPES[doc % len(TYPES)]
            m.date = date
            m.asset = asset
            m.bias = BIASES[int(rng.integers(3))]
            m.source_file = f"ostrand/output/{m.type.name}_{date}_{asset}.md"
            m.gold_price, m.silver_price = round(gold, 2), round(silver, 2)
            m.gsr = round(gold / silver, 2)
            m.dxy = round(float(rng.normal(104, 1.5)), 2)
            m.vix = round(float(abs(rng.normal(15, 3))), 2)
            m.yield_10y = round(float(rng.normal(4.2, 0.2)), 3)
            vector = directions[asset] + rng.normal(0, 0.6, DIM).astype(np.float32)
            corpus.append((vector, m))
    return directions, corpus


def show(results, limit=5):
    for r in results[:limit]:
        m = r.metadata
        figures = f"gold={m.gold_price:.2f} vix={m.vix:.2f}" if m else ""
        label = f"{m.type.name:16s} {m.date} {m.asset:6s} {m.bias:8s}" if m else "(no metadata)"
        print(f"   id={r.id:5d} score={r.score:.4f} {label} {figures}")


def main():
    workdir = Path(tempfile.mkdtemp(prefix="pyqlt-demo-"))
    path = workdir / "ostrand.db"
    rng = np.random.default_rng(2024)
    print(f"pyqlt {pyqlt.__version__}: {pyqlt.__doc__}")
    print(f"database directory: {path}")

    with step("create a database (dimension 384, cosine)"):
        config = pyqlt.DatabaseConfig()
        config.path = path
        config.dimension = DIM
        db = pyqlt.VectorDatabase(config)
        db.init()
        print(f"   files: {sorted(p.name for p in path.iterdir())}")

    directions, corpus = make_corpus(rng)
    with step(f"add {len(corpus)} vectors with metadata"):
        for vector, m in corpus:
            db.add_vector(vector, m)
        print(f"   {len(db)} vectors, {db.stats()}")

    probe = directions["gold"] + rng.normal(0, 0.6, DIM).astype(np.float32)
    with step("nearest neighbours of a gold-like vector"):
        show(db.query_vector(probe))

    with step("filtered: charts only, k=3"):
        options = pyqlt.QueryOptions()
        options.k, options.type_filter = 3, pyqlt.Chart
        show(db.query_vector(probe, options))

    with step("filtered: BULLISH gold notes from March 2024, one per day"):
        options = pyqlt.QueryOptions()
        options.asset_filter, options.bias_filter = "gold", "BULLISH"
        options.date_from, options.date_to = "2024-03-01", "2024-03-31"
        options.deduplicate_by_date = True
        options.ef_search = 200
        show(db.query_vector(probe, options))
        print("   (date range and bias act on the 2k nearest gold hits; they do not widen the search)")

    with step("lookups"):
        print(f"   dates stored: {len(db.all_dates())}, first {db.all_dates()[0]}, "
              f"last {db.all_dates()[-1]}")
        print(f"   journals: {db.count_by_type(pyqlt.Journal)}, charts: {db.count_by_type(pyqlt.Chart)}")
        print(f"   record 42: {db.get_metadata(42)}")

    with step("remove one vector and every document of 2024-01-01"):
        db.remove(42)
        removed = db.remove_by_date("2024-01-01")
        print(f"   removed 1 + {removed}; {len(db)} vectors left")

    with step("sync, close and reopen"):
        expected = [r.id for r in db.query_vector(probe)]
        db.sync()
        del db
        db = pyqlt.open_database(str(path))
        print(f"   reopened: {len(db)} vectors, dimension {db.config().dimension}")
        again = [r.id for r in db.query_vector(probe)]
        print(f"   same ten nearest after reopen: {again == expected}")
        new_id = db.add_vector(probe, pyqlt.Metadata())
        print(f"   next id handed out: {new_id}")

    with step("export metadata as JSON Lines for training"):
        out = workdir / "training.jsonl"
        db.export_training_data(str(out))
        lines = out.read_text().splitlines()
        example = next(line for line in lines if "gold_price" in line)
        print(f"   {len(lines)} lines, e.g.\n   {example}")

    del db
    shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
