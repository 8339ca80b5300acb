"""A tour of pyqlt on the kind of data it was built for.

A market-analysis pipeline writes daily journals, weekly rundowns and chart images. Their
embedding vectors are computed elsewhere; here we make stand-ins with NumPy (a per-asset
direction plus noise), store them with realistic metadata, query, maintain and reopen the
database, and export the metadata for training.
"""

import datetime as dt
import json
import os
import shutil
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import numpy as np

import pyqlt
from pipeline_output import write_pipeline_output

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


JOURNALS = [
    "Gold breaks above 2,650 as real yields ease; bias bullish into the FOMC minutes.",
    "Silver lags gold; the gold/silver ratio widens to 88 while industrial demand stalls.",
    "Dollar index firm at 108.9 after strong payrolls; precious metals pressured intraday.",
    "VIX spikes to 19 on tariff headlines; gold bid as a haven, silver sold with equities.",
    "10-year yield climbs to 4.78%, headwind for non-yielding gold; bias neutral.",
    "Central bank gold purchases remain strong; dips in gold bought by institutions.",
    "Economic calendar: CPI Wednesday, retail sales Thursday, Fed speakers all week.",
    "Silver squeeze fades; ratio mean-reverts as copper rallies on China stimulus.",
    "Gold consolidates below resistance; momentum cooling, watch 2,600 support.",
    "Weekly rundown: dollar strength and rising yields cap metals; bias bearish short term.",
]


def toy_embedding(text, dim=64):
    """A stand-in for a sentence encoder: the sum of one fixed random vector per word."""
    vector = np.zeros(dim, dtype=np.float32)
    for word in pyqlt_words(text):
        seed = int.from_bytes(word.encode()[:8].ljust(8, b"_"), "little") % 2**32
        vector += np.random.default_rng(seed).normal(size=dim).astype(np.float32)
    return vector


def pyqlt_words(text):
    return [w.strip(".,;:%!?()").lower() for w in text.split() if len(w) > 2]


def hybrid_search(workdir):
    with step("hybrid search: the same journals in BM25 and in the vector database"):
        config = pyqlt.DatabaseConfig()
        config.path = workdir / "journals.db"
        config.dimension = 64
        vectors = pyqlt.VectorDatabase(config)
        vectors.init()
        bm25 = pyqlt.BM25Engine()
        for text in JOURNALS:
            m = pyqlt.Metadata()
            m.type = pyqlt.Journal
            doc_id = vectors.add_vector(toy_embedding(text), m)
            bm25.add_document(doc_id, text)  # the same id in both engines
        print(f"   {bm25.document_count()} documents, {bm25.term_count()} terms, "
              f"average length {bm25.average_document_length():.1f}")

        query = "gold yields bias"
        options = pyqlt.QueryOptions()
        options.k = 6
        vector_hits = vectors.query_vector(toy_embedding(query), options)
        lexical_hits = bm25.search(query, k=6)
        print(f"   query {query!r}")
        print("   vector: " + ", ".join(f"{h.id}:{h.score:.2f}" for h in vector_hits))
        print("   BM25:   " + ", ".join(f"{h.id}:{h.score:.2f}{h.matched_terms}" for h in lexical_hits))
        print(f"   {'method':12s} top 5 (id:combined score)")
        for method in pyqlt.FusionMethod.__members__.values():
            fusion = pyqlt.HybridSearchConfig()
            fusion.fusion = method
            fused = pyqlt.HybridSearchEngine(fusion).combine(vector_hits, lexical_hits, k=5)
            print(f"   {method.name:12s} " + "  ".join(f"{r.id}:{r.combined_score:.4f}" for r in fused))
        best = pyqlt.HybridSearchEngine().combine(vector_hits, lexical_hits, k=1)[0]
        print(f"   best by RRF: \"{JOURNALS[best.id - 1]}\"")
        bm25.save(str(workdir / "journals.bm25"))
        print(f"   BM25 index saved ({(workdir / 'journals.bm25').stat().st_size} bytes), "
              f"save logged to {workdir / 'quelt.log'}")
        del vectors


def ingest_pipeline_output(workdir):
    output = workdir / "ostrand_output"
    with step("ingest the pipeline's output directory"):
        write_pipeline_output(output)
        for folder in (output, output / "charts", output / "reports"):
            names = sorted(p.name for p in folder.iterdir() if p.is_file())
            print(f"   {folder.relative_to(workdir)}/: {', '.join(names)}")
        db = pyqlt.create_ostrand_db(str(workdir / "ingest.db"))
        ingest = pyqlt.OstrandIngest(db)
        config = pyqlt.IngestConfig()
        config.ostrand_output = output
        config.since_date = "2025-01-14"
        stats = ingest.ingest(config)
        print(f"   {stats}: since_date {config.since_date} left out the two files dated 2025-01-13")
        for message in stats.error_messages:
            print(f"   - {message.replace(str(workdir) + '/', '')}")
        print("   This is the standard build, without an ONNX runtime: no file can be embedded, so")
        print(f"   every file fails with its fixed message and nothing is stored ({len(db)} vectors).")
        print("   Vectors computed elsewhere go in through add_vector, as above.")


def main():
    workdir = Path(tempfile.mkdtemp(prefix="pyqlt-demo-"))
    os.chdir(workdir)  # the BM25 save logs to quelt.log in the working directory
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
    hybrid_search(workdir)
    ingest_pipeline_output(workdir)
    shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
