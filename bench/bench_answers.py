"""Retrieval quality on real text: which package does a one-line synopsis describe?

Documents are the unique long descriptions of Debian's packages (Translation-en, see
debian_text.py), each without its synopsis line; a question is one package's synopsis, and its
one relevant document is that package's long description. Questions are drawn (by --seed) from
the stored documents' packages whose synopsis names no other document. Vectors are MiniLM
(all-MiniLM-L6-v2) from pyqlt's own text encoder, cached.

Rows: pyqlt lexical (BM25) alone, vector (its graph) alone, and each of its five fusion methods;
beside them the exact nearest vectors (NumPy), bm25s (lexical), hnswlib over the same vectors,
and reciprocal rank fusion of those two computed by ranx. Each side hands --depth candidates to
fusion. Figures: MRR@10, recall@1 and
recall@10, and the latency of one pyqlt answer per question, with and without encoding the
question. A database with `hybrid_search` answers through it (keeping the texts itself); an
older one through query_vector, BM25Engine and HybridSearchEngine.combine.

    .venv/bin/python -m pip install -r requirements-bench.txt   # the peers; a missing one is skipped
    PYTHONPATH=build/onnx/python .venv/bin/python bench/bench_answers.py          # full run
    PYTHONPATH=build/onnx/python .venv/bin/python bench/bench_answers.py --quick  # small sizes

The encoder build (build/onnx/python) also encodes questions at query time for the latency with
encoding; another build measures the rest and says what it skips.
"""

import argparse
import importlib
import statistics
import sys
import tempfile
import time
import warnings
from collections import defaultdict
from pathlib import Path

import numpy as np

from debian_text import (ROOT, add_encoder_options, cached_vectors, debian_package_descriptions,
                         seeded_order)

K = 10
SEED = 20250115       # the order of the documents, whatever --seed draws as questions
M = 16                # graph degree and build breadth of both graphs, as in bench_ann
EF_CONSTRUCTION = 200
METHODS = ["RRF", "WeightedSum", "CombSUM", "CombMNZ", "Borda"]
MISSING = np.iinfo(np.int64).max  # the rank of a document an answer does not hold


# --- corpus ----------------------------------------------------------------------------------

def corpus(n, queries, seed):
    """(descriptions, questions, relevant rows, note): the unique long descriptions in a fixed
    seeded order, of which the first n are stored, and `queries` synopses drawn by the seed
    among those that name exactly one stored document (a synopsis shared by packages with
    different descriptions, such as "transitional package", would have several)."""
    found, kind = debian_package_descriptions()
    if not kind.startswith("long"):
        return None, f"no Translation-en lists ({kind}); see debian_text.py for the apt command"
    every = seeded_order({d.body for d in found if d.body}, SEED)
    documents = every[:n]
    row_of = {body: row for row, body in enumerate(documents)}
    bodies_of = defaultdict(set)
    for d in found:
        if d.body:
            bodies_of[d.synopsis].add(d.body)
    question_of = {}  # stored row -> the synopsis of its first package (by name) that asks for it
    for d in sorted(found):
        if d.body in row_of and len(bodies_of[d.synopsis]) == 1:
            question_of.setdefault(row_of[d.body], d.synopsis)
    if len(question_of) < queries:
        return None, f"only {len(question_of)} questions among {len(documents)} documents"
    relevant = np.sort(np.random.default_rng(seed).choice(sorted(question_of), queries, replace=False))
    note = (f"{len(documents):,} of {len(every):,} unique long descriptions of Debian packages, "
            f"{queries:,} synopses as questions (seed {seed})")
    return (every, [question_of[row] for row in relevant], relevant), note


# --- measuring -------------------------------------------------------------------------------

def positions(rankings, relevant):
    """1-based position of each question's relevant row in its ranking, MISSING when absent."""
    found = [ranking.index(row) + 1 if row in ranking else MISSING
             for ranking, row in zip(rankings, relevant)]
    return np.array(found, dtype=np.int64)


def quality(rankings, relevant):
    """MRR@10, recall@1, recall@10."""
    at = positions([list(r[:K]) for r in rankings], relevant)
    return (float(np.where(at <= K, 1.0 / np.minimum(at, K + 1), 0.0).mean()),
            float((at == 1).mean()), float((at <= K).mean()))


def latency(call, questions):
    """Median and 95th percentile of one call per question, in milliseconds."""
    times = []
    for question in questions:
        start = time.perf_counter()
        call(question)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), float(np.percentile(times, 95))


# --- pyqlt -----------------------------------------------------------------------------------

class Pyqlt:
    """One database over the documents. `answer` asks `hybrid_search` where the module has it,
    else the pieces it fuses: a vector query, BM25Engine over the same texts and
    HybridSearchEngine.combine, ties ordered as hybrid_search orders them."""

    def __init__(self, pyqlt, documents, vectors, depth, graph):
        self.pyqlt = pyqlt
        self.depth = depth
        self.tmp = tempfile.TemporaryDirectory()
        path = Path(self.tmp.name) / "db"
        self.encodes = pyqlt.has_onnx_runtime()
        if self.encodes:  # the question's own encoding needs the model in the database
            sys.path.insert(0, str(ROOT / "scripts"))
            from install_text_model import install
            install(path)
        config = pyqlt.DatabaseConfig(path=path, dimension=vectors.shape[1],
                                      hnsw_m=M, hnsw_ef_construction=EF_CONSTRUCTION,
                                      max_elements=len(documents) + 1,
                                      neighbor_selection=getattr(pyqlt.NeighborSelection, graph))
        self.answers = hasattr(pyqlt.VectorDatabase, "hybrid_search")
        if self.answers:
            config.keep_text = True
        self.db = pyqlt.VectorDatabase(config)
        self.db.init()
        start = time.perf_counter()
        if self.answers:
            ids = self.db.add_vectors(vectors, None, texts=documents)
        else:
            ids = self.db.add_vectors(vectors)
            self.bm25 = pyqlt.BM25Engine()
            for id_, text in zip(ids.tolist(), documents):
                self.bm25.add_document(id_, text)
        self.build_s = time.perf_counter() - start
        self.row_of = {id_: row for row, id_ in enumerate(ids.tolist())}
        # k, and a breadth that lets the graph return all of them (a k above it does not widen)
        self.candidates = pyqlt.QueryOptions(k=depth, ef_search=depth, include_metadata=False)
        self.engines = {method: pyqlt.HybridSearchEngine(self.fusion(method)) for method in METHODS}
        self.path = "hybrid_search" if self.answers else "query_vector + BM25Engine + combine"

    def fusion(self, method):
        return self.pyqlt.HybridSearchConfig(fusion=getattr(self.pyqlt.FusionMethod, method))

    def answer(self, question, vector=None, mode="hybrid", method="RRF", k=K):
        """Rows of the k best documents; vector None has the database encode the question.
        hybrid_search draws max(k, its own depth) candidates per side, so the quality rows ask
        for --depth answers: the first ten are then those fused from --depth candidates."""
        if self.answers:
            options = self.pyqlt.QueryOptions(k=k, ef_search=self.depth, include_metadata=False)
            found = self.db.hybrid_search(question, options=options, fusion=self.fusion(method),
                                          vector=vector, mode=mode)
            return [self.row_of[a.id] for a in found]
        near = []
        if mode != "lexical":
            near = (self.db.query_text(question, self.candidates) if vector is None
                    else self.db.query_vector(vector, self.candidates))
        words = self.bm25.search(question, self.depth) if mode != "vector" else []
        if mode != "hybrid":
            return [self.row_of[hit.id] for hit in (near if mode == "vector" else words)[:k]]
        fused = self.engines[method].combine(near, words, len(near) + len(words))
        rank = defaultdict(lambda: MISSING)
        for hits in (words, near):
            for at, hit in enumerate(hits, 1):
                rank[hit.id] = min(rank[hit.id], at)
        fused.sort(key=lambda a: (-a.combined_score, rank[a.id], a.id))
        return [self.row_of[a.id] for a in fused[:k]]

    def close(self):
        self.db.close()
        self.tmp.cleanup()


def pyqlt_rows(pyqlt, documents, doc_vectors, questions, question_vectors, relevant, args):
    """Quality rows, the share of questions whose document each side's candidates hold, and
    latencies."""
    db = Pyqlt(pyqlt, documents, doc_vectors, args.depth, args.graph)
    asked = list(zip(questions, question_vectors))
    sides = {mode: [db.answer(q, v, mode, k=args.depth) for q, v in asked]
             for mode in ("lexical", "vector")}
    rows = [(f"pyqlt {mode}", quality(found, relevant)) for mode, found in sides.items()]
    for method in METHODS:
        found = [db.answer(q, v, method=method, k=args.depth) for q, v in asked]
        rows.append((f"pyqlt hybrid, {method}", quality(found, relevant)))
    at = {mode: positions(found, relevant) <= args.depth for mode, found in sides.items()}
    held = {"lexical": at["lexical"].mean(), "vector": at["vector"].mean(),
            "either": (at["lexical"] | at["vector"]).mean()}
    times = {"question vector given": latency(lambda qv: db.answer(*qv), asked)}
    if db.encodes:
        times["question encoded"] = latency(lambda qv: db.answer(qv[0]), asked)
    notes = [f"pyqlt answers through {db.path}; {args.graph} graph, ef_search {args.depth}; "
             f"database built in {db.build_s:.1f} s"]
    if not db.encodes:
        notes.append("latency with encoding skipped: this build has no text encoder "
                     "(run with PYTHONPATH=build/onnx/python)")
    db.close()
    return rows, held, times, notes


# --- peers -----------------------------------------------------------------------------------

def bm25s_ranking(documents, questions, depth, notes):
    import bm25s
    try:  # Snowball's English stemmer when PyStemmer is there: BM25's own strips suffixes too
        import Stemmer
        stemmer = Stemmer.Stemmer("english")
    except ImportError:
        stemmer = None
    notes.append("bm25s: English stop words, " + ("Snowball stemmer" if stemmer else
                                                  "no stemmer (PyStemmer is not installed)"))
    def tokens(texts):
        return bm25s.tokenize(texts, stopwords="en", stemmer=stemmer, show_progress=False)
    retriever = bm25s.BM25()
    retriever.index(tokens(documents), show_progress=False)
    return retriever.retrieve(tokens(questions), k=min(depth, len(documents)), show_progress=False)


def hnswlib_ranking(doc_vectors, question_vectors, depth):
    import hnswlib
    index = hnswlib.Index(space="ip", dim=doc_vectors.shape[1])
    index.init_index(max_elements=len(doc_vectors), M=M, ef_construction=EF_CONSTRUCTION,
                     random_seed=42)
    index.set_num_threads(1)
    index.add_items(doc_vectors, np.arange(len(doc_vectors)))
    index.set_ef(depth)
    rows, distances = index.knn_query(question_vectors, k=depth)
    return rows, 1.0 - distances


def exact_ranking(doc_vectors, question_vectors, depth):
    """Nearest documents by cosine over every one (NumPy): what a graph at best finds."""
    similarity = question_vectors @ doc_vectors.T
    rows = np.argsort(-similarity, axis=1, kind="stable")[:, :depth]
    return rows, np.take_along_axis(similarity, rows, axis=1)


def ranx_rrf(rankings):
    """Reciprocal rank fusion (ranx's "rrf", k 60) of (rows, scores) rankings."""
    from ranx import Run, fuse
    runs = [Run.from_dict({str(q): {str(r): float(s) for r, s in zip(rows[q], scores[q])}
                           for q in range(len(rows))}) for rows, scores in rankings]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # numba's notes on its own casts
        fused = fuse(runs=runs, method="rrf").to_dict()
    return [[int(r) for r, _ in sorted(fused[str(q)].items(), key=lambda kv: -kv[1])[:K]]
            for q in range(len(rankings[0][0]))]


def installed(module, notes):
    """Whether a peer's module imports; notes the skip when it does not."""
    try:
        importlib.import_module(module)
        return True
    except ImportError:
        notes.append(f"{module} skipped: not installed (pip install -r requirements-bench.txt)")
        return False


def peer_rows(documents, doc_vectors, questions, question_vectors, relevant, args):
    notes, found = [], {}
    if installed("bm25s", notes):
        found["bm25s"] = bm25s_ranking(documents, questions, args.depth, notes)
    if installed("hnswlib", notes):
        found["hnswlib"] = hnswlib_ranking(doc_vectors, question_vectors, args.depth)
    exact = exact_ranking(doc_vectors, question_vectors, args.depth)[0]
    rows = [("exact cosine, NumPy (vector)", quality([list(r) for r in exact], relevant))]
    rows += [(f"{name} ({side})", quality([list(r) for r in found[name][0]], relevant))
             for name, side in (("bm25s", "lexical"), ("hnswlib", "vector")) if name in found]
    if len(found) == 2 and installed("ranx", notes):
        rows.append(("ranx, rrf of bm25s + hnswlib", quality(ranx_rrf(list(found.values())), relevant)))
    return rows, notes


# --- report ----------------------------------------------------------------------------------

def report(note, rows, held, times, notes, args):
    print(f"\n{note}; each side hands {args.depth} candidates to fusion\n")
    print("| retriever | MRR@10 | recall@1 | recall@10 |")
    print("|---|---:|---:|---:|")
    for name, (mrr, r1, r10) in rows:
        print(f"| {name} | {mrr:.3f} | {r1:.3f} | {r10:.3f} |")
    print(f"\nthe relevant document among pyqlt's {args.depth} candidates: "
          + ", ".join(f"{side} {share:.3f}" for side, share in held.items()))
    print("\n| pyqlt answer (hybrid, RRF), per question | median ms | p95 ms |")
    print("|---|---:|---:|")
    for label, (median, p95) in times.items():
        print(f"| {label} | {median:.2f} | {p95:.2f} |")
    for line in notes:
        print(f"\n{line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", type=int, default=20_000, help="stored long descriptions")
    parser.add_argument("--queries", type=int, default=1_000, help="synopses asked")
    parser.add_argument("--seed", type=int, default=SEED, help="draws the questions")
    parser.add_argument("--depth", type=int, default=100, help="candidates per side for fusion")
    parser.add_argument("--graph", choices=["Nearest", "Diverse"], default="Nearest",
                        help="pyqlt's neighbour selection (the database's default is Nearest)")
    parser.add_argument("--quick", action="store_true", help="2,000 documents, 200 questions")
    add_encoder_options(parser)
    args = parser.parse_args()
    if args.quick:
        args.docs, args.queries = 2_000, 200
    if min(args.docs, args.queries, args.depth) < 1 or args.depth < K:
        parser.error(f"--docs and --queries must be positive and --depth at least {K}")

    start = time.perf_counter()
    loaded, note = corpus(args.docs, args.queries, args.seed)
    if loaded is None:
        print(f"skipped: {note}")
        return
    every, questions, relevant = loaded
    documents = every[: args.docs]
    # keyed by the whole order, so that every --docs shares one cache, encoded as far as needed
    doc_vectors = cached_vectors(every, len(documents), "debian-long-descriptions", args)
    question_vectors = cached_vectors(questions, len(questions), "debian-synopses", args)
    if len(doc_vectors) < len(documents) or len(question_vectors) < len(questions):
        print(f"skipped: the encoding budget ran out at {len(doc_vectors)} of {len(documents)} "
              f"documents and {len(question_vectors)} of {len(questions)} questions; a rerun "
              "goes on from there")
        return
    normalised = [(v / np.linalg.norm(v, axis=1, keepdims=True)).astype(np.float32)
                  for v in (doc_vectors, question_vectors)]
    print(f"corpus and vectors: {time.perf_counter() - start:.0f} s", flush=True)

    import pyqlt
    rows, held, times, notes = pyqlt_rows(pyqlt, documents, normalised[0], questions,
                                          normalised[1], relevant, args)
    print(f"pyqlt: {time.perf_counter() - start:.0f} s", flush=True)
    peers, peer_notes = peer_rows(documents, normalised[0], questions, normalised[1], relevant, args)
    print(f"peers: {time.perf_counter() - start:.0f} s", flush=True)
    report(note, rows + peers, held, times, notes + peer_notes, args)


if __name__ == "__main__":
    main()
