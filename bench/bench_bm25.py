"""BM25 throughput and memory: pyqlt.BM25Engine against bm25s and rank_bm25 where installed.

Two corpora, top 10 for each query:
- journal: 100,000 short market-journal documents from a seeded generator, where a few words
  (gold, dollar, yields) are in most documents, and 1,000 queries of 3 to 5 of its words;
- debian: 30,000 long package descriptions in English from Debian's package lists in
  /var/lib/apt/lists (present after `apt-get update`; skipped when absent), and 300 queries of
  3 to 5 words drawn from them.

Each engine runs in its own child process, so its resident memory is measured alone; the
engines take turns for --rounds rounds, and the figures are the median of the rounds with their
range, since other work on the machine moves them; within a run, queries/s is that of the
fastest of three passes over the queries (one for rank_bm25). bm25s and rank_bm25 are baselines only:
`pip install bm25s rank-bm25` to include them.
Usage: PYTHONPATH=build/dev/python .venv/bin/python bench/bench_bm25.py [--rounds 3]
"""

import argparse
import glob
import json
import os
import random
import statistics
import subprocess
import sys
import time

SEED = 20250115
JOURNAL_DOCUMENTS = 100_000
JOURNAL_QUERIES = 1_000
DEBIAN_DOCUMENTS = 30_000
DEBIAN_QUERIES = 300
APT_LISTS = "/var/lib/apt/lists"
PASSES = 3  # passes over the queries per run; the fastest counts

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


def journal_corpus():
    rng = random.Random(SEED)
    words = VOCABULARY[:]
    rng.shuffle(words)
    documents = []
    for _ in range(JOURNAL_DOCUMENTS):
        length = rng.randint(20, 40)
        body = rng.choices(words, WEIGHTS, k=length)
        for at in rng.sample(range(length), k=length // 5):
            body[at] = rng.choice(FILLER)
        body.append(f"{rng.randint(1800, 3200)}.{rng.randint(0, 99):02d}")
        documents.append(" ".join(body))
    queries = [" ".join(rng.choices(words, WEIGHTS, k=rng.randint(3, 5)))
               for _ in range(JOURNAL_QUERIES)]
    return documents, queries


def read_list(path):
    """The text of one package list, decompressed by apt's own helper when it is there."""
    helper = "/usr/lib/apt/apt-helper"
    if os.path.exists(helper):
        return subprocess.run([helper, "cat-file", path], capture_output=True, text=True,
                              errors="replace", check=True).stdout
    import gzip
    import lzma
    opener = {".gz": gzip.open, ".xz": lzma.open}.get(os.path.splitext(path)[1], open)
    with opener(path, "rt", errors="replace") as stream:
        return stream.read()


def long_descriptions(text):
    """The long descriptions (the lines after a Description field's first line) of a list."""
    found = []
    lines = None
    for line in text.splitlines():
        if line.startswith(("Description:", "Description-en:")):
            lines = []
        elif lines is not None and line.startswith(" "):
            lines.append("" if line.strip() == "." else line.strip())
        elif lines is not None:
            if lines:
                found.append(" ".join(filter(None, lines)))
            lines = None
    if lines:
        found.append(" ".join(filter(None, lines)))
    return found


def debian_corpus():
    paths = sorted(glob.glob(f"{APT_LISTS}/*_Packages*") + glob.glob(f"{APT_LISTS}/*_Translation-en*"))
    descriptions = sorted({d for path in paths for d in long_descriptions(read_list(path))})
    if len(descriptions) < DEBIAN_DOCUMENTS:
        return None
    rng = random.Random(SEED)
    documents = rng.sample(descriptions, DEBIAN_DOCUMENTS)
    queries = []
    while len(queries) < DEBIAN_QUERIES:
        # Words of five letters or more: content words, hardly any stop word.
        words = sorted({w for w in rng.choice(documents).split() if w.isalpha() and len(w) >= 5})
        if len(words) >= 3:
            queries.append(" ".join(rng.sample(words, k=min(len(words), rng.randint(3, 5)))))
    return documents, queries


CORPORA = {"journal": journal_corpus, "debian": debian_corpus}


def rss_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE")


def fastest_pass(search, queries, passes=PASSES):
    """The shortest time of several passes over the queries: other work on the machine only
    ever slows a pass down."""
    best = float("inf")
    for _ in range(passes):
        start = time.perf_counter()
        for query in queries:
            search(query)
        best = min(best, time.perf_counter() - start)
    return best


def run_pyqlt(documents, queries):
    import pyqlt
    engine = pyqlt.BM25Engine()
    start = time.perf_counter()
    for doc_id, text in enumerate(documents, start=1):
        engine.add_document(doc_id, text)
    indexed = time.perf_counter() - start
    searched = fastest_pass(lambda query: engine.search(query, 10), queries)
    return engine, indexed, searched, len(queries)


def run_bm25s(documents, queries):
    import bm25s
    start = time.perf_counter()
    retriever = bm25s.BM25()
    retriever.index(bm25s.tokenize(documents, stopwords="en", show_progress=False),
                    show_progress=False)
    indexed = time.perf_counter() - start

    def search(query):
        tokens = bm25s.tokenize([query], stopwords="en", show_progress=False)
        retriever.retrieve(tokens, k=10, show_progress=False)

    searched = fastest_pass(search, queries)
    return retriever, indexed, searched, len(queries)


def run_rank_bm25(documents, queries):
    from rank_bm25 import BM25Okapi
    start = time.perf_counter()
    engine = BM25Okapi([text.lower().split() for text in documents])
    indexed = time.perf_counter() - start
    # A pure-Python scan of every document per query: a tenth of the queries is enough.
    sample = queries[: len(queries) // 10]
    searched = fastest_pass(
        lambda query: engine.get_top_n(query.lower().split(), documents, n=10), sample, passes=1)
    return engine, indexed, searched, len(sample)


ENGINES = {"pyqlt": run_pyqlt, "bm25s": run_bm25s, "rank_bm25": run_rank_bm25}


def measure(engine_name, corpus_name):
    documents, queries = CORPORA[corpus_name]()
    before = rss_bytes()
    engine, indexed, searched, query_count = ENGINES[engine_name](documents, queries)
    grown = rss_bytes() - before
    del engine
    return dict(docs_per_s=len(documents) / indexed, queries_per_s=query_count / searched,
                rss_mib=grown / 2**20, queries=query_count)


def spread(values, unit=""):
    middle = statistics.median(values)
    if len(values) == 1:
        return f"{middle:,.1f}{unit}"
    return f"{middle:,.1f}{unit} ({min(values):,.1f}-{max(values):,.1f})"


def report(corpus_name, rounds):
    """Runs every engine `rounds` times in turn on one corpus and prints the figures."""
    figures = {}  # engine -> one figures dict per round
    skipped = {}
    for _ in range(rounds):
        for name in ENGINES:
            if name in skipped:
                continue
            child = subprocess.run([sys.executable, __file__, "--engine", name,
                                    "--corpus", corpus_name], capture_output=True, text=True)
            if child.returncode != 0:
                skipped[name] = (child.stderr.strip().splitlines() or ["failed"])[-1]
                continue
            figures.setdefault(name, []).append(json.loads(child.stdout))
    for name, reason in skipped.items():
        print(f"{name:10s} skipped: {reason}")
    if not figures:
        return
    sizes = {"journal": (JOURNAL_DOCUMENTS, JOURNAL_QUERIES),
             "debian": (DEBIAN_DOCUMENTS, DEBIAN_QUERIES)}[corpus_name]
    print(f"{corpus_name}: {sizes[0]} documents, {sizes[1]} queries of 3-5 terms, top 10, "
          f"seed {SEED}; median of {rounds} rounds (range)")
    print(f"{'engine':10s} {'docs/s':>26s} {'queries/s':>26s} {'RSS growth MiB':>16s}")
    for name, runs in figures.items():
        print(f"{name:10s} {spread([r['docs_per_s'] for r in runs]):>26s} "
              f"{spread([r['queries_per_s'] for r in runs]):>26s} "
              f"{statistics.median(r['rss_mib'] for r in runs):16,.1f}   "
              f"({runs[0]['queries']} queries)")
    ours = figures.get("pyqlt")
    for name, runs in figures.items():
        if name == "pyqlt" or not ours:
            continue
        # Ratios within each round, where both engines met the same load.
        pairs = list(zip(ours, runs))
        print(f"pyqlt / {name}: indexing x{spread([a['docs_per_s'] / b['docs_per_s'] for a, b in pairs])}, "
              f"queries x{spread([a['queries_per_s'] / b['queries_per_s'] for a, b in pairs])}, "
              f"memory x{statistics.median(a['rss_mib'] / b['rss_mib'] for a, b in pairs):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", choices=ENGINES)
    parser.add_argument("--corpus", choices=CORPORA, default="journal")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.engine:
        print(json.dumps(measure(args.engine, args.corpus)))
        return

    for corpus_name in CORPORA:
        if corpus_name == "debian" and debian_corpus() is None:
            print(f"debian: skipped: fewer than {DEBIAN_DOCUMENTS} long descriptions in "
                  f"{APT_LISTS} (run apt-get update)")
            continue
        report(corpus_name, args.rounds)
        print()


if __name__ == "__main__":
    main()
