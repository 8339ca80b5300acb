"""BM25 throughput and memory: pyqlt.BM25Engine against bm25s and rank_bm25 where installed.

Indexes 100,000 short market-journal documents from a seeded generator and runs 1,000 queries
of 3 to 5 terms (top 10). Each engine runs in its own child process so its resident memory is
measured alone. Usage: PYTHONPATH=build/dev/python .venv/bin/python bench/bench_bm25.py
"""

import argparse
import json
import random
import subprocess
import sys
import time

DOCUMENTS = 100_000
QUERIES = 1_000
SEED = 20250115

SUBJECTS = """gold silver platinum palladium copper dollar dxy euro yen yuan treasury bund
yields curve bonds notes bills fed ecb boj pboc powell lagarde inflation cpi ppi pce payrolls
unemployment claims gdp retail sales manufacturing pmi ism housing starts consumer sentiment
miners etf gld slv gdx futures comex lbma spot options volatility vix equities spx nasdaq
oil brent wti crude natural gas freight shipping tariffs sanctions geopolitics war election
debt ceiling deficit liquidity repo balance sheet qe qt rate cut hike pause pivot""".split()
VERBS = """rallied slipped surged dropped climbed fell rebounded consolidated broke tested
held rejected extended reversed stalled accelerated faded squeezed hedged rotated priced
trading rising falling closing opening breaking holding pushing weighing lifting""".split()
QUALIFIERS = """bullish bearish neutral overbought oversold support resistance breakout
breakdown trend channel range momentum divergence ratio spread premium discount inflows
outflows positioning sentiment risk haven demand supply physical paper central bank buying
selling record high low weekly monthly quarterly session overnight asian london york""".split()
FILLER = "the of and to in on at for with as by from is was this that".split()
VOCABULARY = SUBJECTS + VERBS + QUALIFIERS
# A Zipf-like weighting: a few words are everywhere, most are rare.
WEIGHTS = [1.0 / (rank + 1) ** 0.9 for rank in range(len(VOCABULARY))]


def make_corpus():
    rng = random.Random(SEED)
    words = VOCABULARY[:]
    rng.shuffle(words)
    documents = []
    for number in range(DOCUMENTS):
        length = rng.randint(20, 40)
        body = rng.choices(words, WEIGHTS, k=length)
        for at in rng.sample(range(length), k=length // 5):
            body[at] = rng.choice(FILLER)
        body.append(f"{rng.randint(1800, 3200)}.{rng.randint(0, 99):02d}")
        documents.append(" ".join(body))
    queries = [" ".join(rng.choices(words, WEIGHTS, k=rng.randint(3, 5)))
               for _ in range(QUERIES)]
    return documents, queries


def rss_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import os
    return pages * os.sysconf("SC_PAGE_SIZE")


def run_pyqlt(documents, queries):
    import pyqlt
    engine = pyqlt.BM25Engine()
    start = time.perf_counter()
    for doc_id, text in enumerate(documents, start=1):
        engine.add_document(doc_id, text)
    indexed = time.perf_counter() - start
    start = time.perf_counter()
    for query in queries:
        engine.search(query, 10)
    searched = time.perf_counter() - start
    return engine, indexed, searched, len(queries)


def run_bm25s(documents, queries):
    import bm25s
    start = time.perf_counter()
    retriever = bm25s.BM25()
    retriever.index(bm25s.tokenize(documents, stopwords="en", show_progress=False),
                    show_progress=False)
    indexed = time.perf_counter() - start
    start = time.perf_counter()
    for query in queries:
        tokens = bm25s.tokenize([query], stopwords="en", show_progress=False)
        retriever.retrieve(tokens, k=10, show_progress=False)
    searched = time.perf_counter() - start
    return retriever, indexed, searched, len(queries)


def run_rank_bm25(documents, queries):
    from rank_bm25 import BM25Okapi
    start = time.perf_counter()
    engine = BM25Okapi([text.lower().split() for text in documents])
    indexed = time.perf_counter() - start
    # A pure-Python scan of every document per query: a tenth of the queries is enough.
    sample = queries[: len(queries) // 10]
    start = time.perf_counter()
    for query in sample:
        engine.get_top_n(query.lower().split(), documents, n=10)
    searched = time.perf_counter() - start
    return engine, indexed, searched, len(sample)


ENGINES = {"pyqlt": run_pyqlt, "bm25s": run_bm25s, "rank_bm25": run_rank_bm25}


def measure(name):
    documents, queries = make_corpus()
    before = rss_bytes()
    engine, indexed, searched, query_count = ENGINES[name](documents, queries)
    grown = rss_bytes() - before
    del engine
    return dict(docs_per_s=DOCUMENTS / indexed, queries_per_s=query_count / searched,
                rss_mib=grown / 2**20, queries=query_count)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", choices=ENGINES)
    engine = parser.parse_args().engine
    if engine:
        print(json.dumps(measure(engine)))
        return

    figures = {}
    for name in ENGINES:
        child = subprocess.run([sys.executable, __file__, "--engine", name],
                               capture_output=True, text=True)
        if child.returncode != 0:
            reason = (child.stderr.strip().splitlines() or ["failed"])[-1]
            print(f"{name:10s} skipped: {reason}")
            continue
        figures[name] = json.loads(child.stdout)

    print(f"{DOCUMENTS} documents, {QUERIES} queries of 3-5 terms, top 10, seed {SEED}")
    print(f"{'engine':10s} {'docs/s':>12s} {'queries/s':>12s} {'RSS growth MiB':>15s}")
    for name, f in figures.items():
        print(f"{name:10s} {f['docs_per_s']:12,.0f} {f['queries_per_s']:12,.1f} "
              f"{f['rss_mib']:15,.1f}   ({f['queries']} queries)")
    ours = figures.get("pyqlt")
    for name, f in figures.items():
        if name == "pyqlt" or not ours:
            continue
        print(f"pyqlt / {name}: indexing x{ours['docs_per_s'] / f['docs_per_s']:.2f}, "
              f"queries x{ours['queries_per_s'] / f['queries_per_s']:.2f}, "
              f"memory x{ours['rss_mib'] / f['rss_mib']:.2f}")


if __name__ == "__main__":
    main()
