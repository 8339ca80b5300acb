"""Approximate nearest neighbours: pyqlt's graph beside hnswlib, FAISS and USearch, one thread.

Three data sets, each with held-out queries and exact ground truth (NumPy brute force):
  sentences  all-MiniLM-L6-v2 vectors (384 numbers, cosine) of the English long descriptions
             in Debian's package lists, encoded by pyqlt's own text encoder and cached as .npy
  clustered  a Gaussian mixture around 1,000 centres, dimension 384, cosine
  random     standard Gaussian, dimension 128, Euclidean distance
Every engine builds its graph with m 16 and ef_construction 200, then answers the queries at
ef 10 to 800: recall@10 and queries per second, all queries in one call ("batch") and one query
per call ("single"). A last table gives recall@10 with a filter that 1 % of the vectors pass.
Every engine runs on one thread, and times are the processor time of the process, so that what
other programs take of a shared machine does not count.

    .venv/bin/python -m pip install -r requirements-bench.txt   # the peers; a missing one is skipped
    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_ann.py          # full run
    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_ann.py --quick  # small sizes

The sentence set needs the encoder build once (--encoder-module, default build/onnx/python) and
the long descriptions, which apt fetches as Translation-en files when asked to:
    printf '#clear Acquire::Languages;\\nAcquire::Languages:: "en";\\n' > /tmp/apt-en.conf
    apt-get -c /tmp/apt-en.conf update
Without them the short one-line descriptions of the Packages files are used (and said so).
"""

import argparse
import itertools
import tempfile
import time
from pathlib import Path

import numpy as np

from debian_text import add_encoder_options, cached_vectors, debian_package_descriptions, seeded_order

K = 10
M = 16
EF_CONSTRUCTION = 200
EFS = [10, 20, 50, 100, 200, 400, 800]
TARGET_RECALL = 0.95
TARGET_RECALLS = (TARGET_RECALL, 0.99)  # the summary's
SEED = 20250115
RARE_ASSET = "rare"  # the asset label of the 1 % that the filtered queries ask for

# Every engine runs on one thread, so the processor time of this process is the time its work
# took; unlike the time on the clock it leaves out what other programs on the machine took.
cpu_seconds = time.process_time


# --- data sets -------------------------------------------------------------------------------

def normalised(x):
    return (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(np.float32)


CLUSTER_SPREAD = 0.35  # as in bench_hnsw: tight clusters whose nearest neighbours are their own


def clustered_set(n, queries, dim=384, centres=1000, spread=CLUSTER_SPREAD):
    """Points around random centres: centre ~ N(0, 1), point = centre + spread * N(0, 1)."""
    rng = np.random.default_rng(SEED)
    middle = rng.standard_normal((centres, dim), dtype=np.float32)
    def draw(count):
        owner = rng.integers(0, centres, count)
        return normalised(middle[owner] + spread * rng.standard_normal((count, dim), dtype=np.float32))
    return draw(n), draw(queries)


def random_set(n, queries, dim=128):
    rng = np.random.default_rng(SEED + 1)
    return (rng.standard_normal((n, dim), dtype=np.float32),
            rng.standard_normal((queries, dim), dtype=np.float32))


def sentence_set(n, queries, args):
    """The first `queries` descriptions of the seeded order are the queries, the next n are stored.
    Vectors are cached under the cache dir, keyed by the description list; a rerun only encodes
    what the cache lacks, within the time budget."""
    found, kind = debian_package_descriptions()
    texts = seeded_order({d.text for d in found if d.text}, SEED)
    if not texts:
        return None, "no apt package lists (run apt-get update)"
    vectors = cached_vectors(texts, queries + n, "debian-descriptions", args)
    if len(vectors) < queries + 1000:
        return None, f"only {len(vectors)} descriptions encoded"
    vectors = normalised(vectors)
    note = (f"{kind} descriptions of Debian packages, {len(texts)} unique; "
            f"{len(vectors) - queries} stored, {queries} held-out queries")
    if len(vectors) < queries + n:
        note += f" ({n} asked; the encoding budget ran out)"
    return (vectors[queries:], vectors[:queries]), note


def exact_neighbours(data, queries, metric, k=K, chunk=20_000):
    """Row numbers of the k nearest stored vectors of each query, nearest first."""
    best_rows = np.zeros((len(queries), 0), dtype=np.int64)
    best_keys = np.zeros((len(queries), 0), dtype=np.float32)
    for start in range(0, len(data), chunk):
        block = data[start: start + chunk]
        if metric == "cosine":  # vectors are normalised: the largest dot product is nearest
            keys = -(queries @ block.T)
        else:  # squared Euclidean distance without the query's own constant term
            keys = (block * block).sum(axis=1)[None, :] - 2 * (queries @ block.T)
        keys = np.concatenate([best_keys, keys], axis=1)
        rows = np.concatenate([best_rows, np.broadcast_to(
            np.arange(start, start + len(block)), (len(queries), len(block)))], axis=1)
        keep = np.argpartition(keys, min(k, keys.shape[1] - 1), axis=1)[:, :k]
        best_keys = np.take_along_axis(keys, keep, axis=1)
        best_rows = np.take_along_axis(rows, keep, axis=1)
    order = np.argsort(best_keys, axis=1)
    return np.take_along_axis(best_rows, order, axis=1)


def recall(found, truth):
    """Mean share of the true k nearest among the rows found (-1 marks a missing result)."""
    hits = (found[:, :, None] == truth[:, None, :]).any(axis=2).sum(axis=1)
    return float(hits.mean() / truth.shape[1])


# --- engines ---------------------------------------------------------------------------------
# Each engine builds over rows 0..n-1 and answers with row numbers (-1 for a missing result).
# `batch` gives None when the build lacks it; `filtered` takes the sorted rows that pass the
# filter and raises NotImplementedError with the reason when the engine cannot filter.

class PyqltEngine:
    def __init__(self, pyqlt, selection=None, quantized=False):
        self.pyqlt = pyqlt
        self.selection = selection
        self.quantized = quantized
        self.name = (f"pyqlt {selection}" if selection else "pyqlt") + (" quantized" if quantized else "")
        self.ef = 0
        self.tmp = tempfile.TemporaryDirectory()

    def build(self, data, metric, rare_rows):
        pyqlt = self.pyqlt
        config = pyqlt.DatabaseConfig(
            path=Path(self.tmp.name) / "db", dimension=data.shape[1],
            metric=pyqlt.Cosine if metric == "cosine" else pyqlt.L2,
            hnsw_m=M, hnsw_ef_construction=EF_CONSTRUCTION, max_elements=len(data) + 1)
        # One thread, as every peer: num_threads 0 would spread query_vectors over every core.
        if hasattr(config, "num_threads"):
            config.num_threads = 1
        if self.selection:
            config.neighbor_selection = getattr(pyqlt.NeighborSelection, self.selection)
        config.quantized_search = self.quantized
        rare = set(rare_rows.tolist())
        records = [pyqlt.Metadata(asset=RARE_ASSET) if row in rare else pyqlt.Metadata()
                   for row in range(len(data))]
        self.db = pyqlt.VectorDatabase(config)
        self.db.init()
        start = cpu_seconds()
        if hasattr(self.db, "add_vectors"):
            self.ids = np.asarray(self.db.add_vectors(data, records), dtype=np.uint64)
        else:
            self.ids = np.array([self.db.add_vector(v, m) for v, m in zip(data, records)],
                                dtype=np.uint64)
        elapsed = cpu_seconds() - start
        # Ids handed out one after another map to rows by a subtraction (the padding id 0 then
        # gives a negative row, which matches nothing), cheap enough to time with each query.
        contiguous = int(self.ids[-1]) - int(self.ids[0]) == len(self.ids) - 1
        self.first = int(self.ids[0]) if contiguous else None
        return elapsed

    def rows(self, ids):
        ids = np.asarray(ids, dtype=np.uint64)
        if self.first is not None:
            return ids.astype(np.int64) - self.first
        at = np.minimum(np.searchsorted(self.ids, ids), len(self.ids) - 1)
        return np.where(self.ids[at] == ids, at, -1)

    def options(self, **filters):
        return self.pyqlt.QueryOptions(k=K, ef_search=self.ef, include_metadata=False, **filters)

    def set_ef(self, ef):
        self.ef = ef  # query_vector makes it the database's breadth; query_vectors uses it once
        self.plain = self.options()

    def batch(self, queries):
        if not hasattr(self.db, "query_vectors"):
            return None
        ids, _ = self.db.query_vectors(queries, self.options())
        return self.rows(ids)

    def hit_rows(self, hits):
        """Rows of a query_vector answer, padded to k with -1."""
        return self.rows([hit.id for hit in hits] + [0] * (K - len(hits)))

    def single(self, query):
        """One query per call: query_vectors where the build has it, else query_vector."""
        if hasattr(self.db, "query_vectors"):
            return self.rows(self.db.query_vectors(query, self.plain)[0][0])
        return self.hit_rows(self.db.query_vector(query, self.plain))

    def filtered(self, queries, passing_rows):
        if not hasattr(self.db, "query_vectors"):
            raise NotImplementedError("no query_vectors in this build")
        ids, _ = self.db.query_vectors(queries, self.options(asset_filter=RARE_ASSET))
        return self.rows(ids)

    def filtered_single(self, query):
        """The original query_vector, whose filter sieves the nearest candidates only."""
        return self.hit_rows(self.db.query_vector(query, self.options(asset_filter=RARE_ASSET)))

    def close(self):
        self.db.close()
        self.tmp.cleanup()


class HnswlibEngine:
    name = "hnswlib"

    def build(self, data, metric, rare_rows):
        import hnswlib
        self.index = hnswlib.Index(space="ip" if metric == "cosine" else "l2", dim=data.shape[1])
        self.index.init_index(max_elements=len(data), M=M, ef_construction=EF_CONSTRUCTION,
                              random_seed=42)
        self.index.set_num_threads(1)
        start = cpu_seconds()
        self.index.add_items(data, np.arange(len(data)), num_threads=1)
        return cpu_seconds() - start

    def set_ef(self, ef):
        self.index.set_ef(ef)

    def batch(self, queries):
        return self.index.knn_query(queries, K, num_threads=1)[0].astype(np.int64)

    def single(self, query):
        return self.index.knn_query(query, K, num_threads=1)[0][0].astype(np.int64)

    def filtered(self, queries, passing_rows):
        passing = set(passing_rows.tolist())
        labels, _ = self.index.knn_query(queries, K, num_threads=1, filter=passing.__contains__)
        return labels.astype(np.int64)

    def close(self):
        del self.index


class FaissEngine:
    name = "faiss HNSWFlat"

    def build(self, data, metric, rare_rows):
        import faiss
        faiss.omp_set_num_threads(1)
        self.faiss = faiss
        kind = faiss.METRIC_INNER_PRODUCT if metric == "cosine" else faiss.METRIC_L2
        self.index = faiss.IndexHNSWFlat(data.shape[1], M, kind)
        self.index.hnsw.efConstruction = EF_CONSTRUCTION
        start = cpu_seconds()
        self.index.add(data)
        return cpu_seconds() - start

    def set_ef(self, ef):
        self.index.hnsw.efSearch = ef

    def batch(self, queries):
        return self.index.search(queries, K)[1]

    def single(self, query):
        return self.index.search(query[None, :], K)[1][0]

    def filtered(self, queries, passing_rows):
        params = self.faiss.SearchParametersHNSW()
        selector = self.faiss.IDSelectorBatch(passing_rows.astype(np.int64))
        params.sel = selector
        params.efSearch = self.index.hnsw.efSearch
        return self.index.search(queries, K, params=params)[1]

    def close(self):
        del self.index


class UsearchEngine:
    name = "usearch"

    def build(self, data, metric, rare_rows):
        from usearch.index import Index
        # dtype f32 explicitly: the default stores bfloat16, which would not compare like with like.
        self.index = Index(ndim=data.shape[1], metric="ip" if metric == "cosine" else "l2sq",
                           dtype="f32", connectivity=M, expansion_add=EF_CONSTRUCTION)
        start = cpu_seconds()
        self.index.add(np.arange(len(data)), data, threads=1)
        return cpu_seconds() - start

    def set_ef(self, ef):
        self.index.expansion_search = ef

    def rows(self, matches, count):
        keys = matches.keys.astype(np.int64)
        return np.where(np.arange(keys.shape[-1]) < count, keys, -1)

    def batch(self, queries):
        matches = self.index.search(queries, K, threads=1)
        return self.rows(matches, matches.counts[:, None])

    def single(self, query):
        matches = self.index.search(query, K, threads=1)
        return self.rows(matches, len(matches))

    def filtered(self, queries, passing_rows):
        raise NotImplementedError("no filtered search in its Python API")

    def close(self):
        del self.index


PEERS = {"hnswlib": ("hnswlib", HnswlibEngine), "faiss": ("faiss", FaissEngine),
         "usearch": ("usearch.index", UsearchEngine)}


def available_engines(wanted):
    """pyqlt's variants and the installed peers; prints what is skipped and why."""
    import importlib
    import pyqlt
    engines = []
    if hasattr(pyqlt, "NeighborSelection"):
        for selection in ("Nearest", "Diverse"):
            if "pyqlt" in wanted or f"pyqlt-{selection.lower()}" in wanted:
                engines.append(lambda s=selection: PyqltEngine(pyqlt, s))
        if hasattr(pyqlt.DatabaseConfig(), "quantized_search") and (
                "pyqlt" in wanted or "pyqlt-diverse-quantized" in wanted):
            engines.append(lambda: PyqltEngine(pyqlt, "Diverse", quantized=True))
    elif any(name.startswith("pyqlt") for name in wanted):
        print("pyqlt.NeighborSelection is missing: one pyqlt graph, the default one")
        engines.append(lambda: PyqltEngine(pyqlt))
    for key, (module, engine) in PEERS.items():
        if key not in wanted:
            continue
        try:
            importlib.import_module(module)
        except ImportError:
            print(f"{key} skipped: not installed (pip install -r requirements-bench.txt)")
            continue
        engines.append(engine)
    return engines


# --- measuring -------------------------------------------------------------------------------

def timed(fn, repeat):
    """The result of fn and its shortest processor time over `repeat` runs."""
    best = float("inf")
    for _ in range(repeat):
        start = cpu_seconds()
        result = fn()
        best = min(best, cpu_seconds() - start)
    return result, best


def measure_engine(make, data, queries, metric, truth, filter_truth, rare_rows, args):
    engine = make()
    built = engine.build(data, metric, rare_rows)
    curves = {"batch": [], "single": []}
    for ef in args.efs:
        engine.set_ef(ef)
        found, seconds = timed(lambda: engine.batch(queries), args.repeat)
        if found is not None:
            curves["batch"].append((ef, recall(found, truth), len(queries) / seconds))
        single_queries = queries[: args.single_queries]
        found, seconds = timed(lambda: np.array([engine.single(q) for q in single_queries]),
                               args.repeat)
        curves["single"].append((ef, recall(found, truth[: len(found)]), len(found) / seconds))
    filters = []
    engine.set_ef(args.filter_ef)
    runs = [("batch", lambda: engine.filtered(queries, rare_rows))]
    if hasattr(engine, "filtered_single"):
        runs.append(("single, query_vector", lambda: np.array(
            [engine.filtered_single(q) for q in queries[: args.single_queries]])))
    for label, run in runs:
        try:
            found, seconds = timed(run, 1)
        except NotImplementedError as reason:
            filters.append((label, str(reason)))
            continue
        except RuntimeError as error:  # hnswlib refuses when it finds fewer than k
            filters.append((label, f"failed: {error}"))
            continue
        filters.append((label, recall(found, filter_truth[: len(found)]),
                        float((found >= 0).sum(1).mean()), len(found) / seconds))
    name = engine.name
    engine.close()
    return name, built, {mode: c for mode, c in curves.items() if c}, filters


def qps_at(curve, target=TARGET_RECALL):
    """Queries/s where recall@10 first reaches the target, interpolated linearly in recall
    between the two ef values around it; None when no ef reaches it."""
    previous = None
    for ef, rec, qps in curve:
        if rec >= target:
            if previous is None:
                return qps
            _, r0, q0 = previous
            return q0 + (qps - q0) * (target - r0) / (rec - r0)
        previous = (ef, rec, qps)
    return None


def print_data_set(title, note, results, n, args):
    print(f"\n### {title}\n\n{note}; k {K}, m {M}, ef_construction {EF_CONSTRUCTION}, "
          f"one thread; cells: recall@10 / queries per s (single: first "
          f"{min(args.single_queries, args.queries)} queries)\n")
    print("| engine | build s | mode | " + " | ".join(f"ef {ef}" for ef in args.efs) + " |")
    print("|---|---:|---|" + "---:|" * len(args.efs))
    for name, built, curves, _ in results:
        for mode, curve in curves.items():
            cells = " | ".join(f"{rec:.3f} / {qps:,.0f}" for _, rec, qps in curve)
            print(f"| {name} | {built:.1f} | {mode} | {cells} |")
    print(f"\nfiltered, {RARE_ASSET!r} asset on 1 % ({n // 100} vectors), ef {args.filter_ef}:\n")
    print("| engine | mode | recall@10 | results per query | queries per s |")
    print("|---|---|---:|---:|---:|")
    for name, _, _, filters in results:
        for label, *figures in filters:
            if len(figures) == 1:
                print(f"| {name} | {label} | {figures[0]} | | |")
            else:
                rec, count, qps = figures
                print(f"| {name} | {label} | {rec:.3f} | {count:.2f} | {qps:,.0f} |")
    summarise(title, results)


def summarise(title, results):
    """Queries/s at the target recalls per engine, each pyqlt graph against the best peer, and
    each pyqlt graph's build time against hnswlib's."""
    ours = [name for name, *_ in results if name.startswith("pyqlt")]
    for mode, target in itertools.product(("batch", "single"), TARGET_RECALLS):
        at = {name: qps_at(curves[mode], target) for name, _, curves, _ in results if mode in curves}
        top = {name: max(rec for _, rec, _ in curves[mode])
               for name, _, curves, _ in results if mode in curves}
        parts = [f"{name} {q:,.0f}" if q else f"{name} not reached (best {top[name]:.3f})"
                 for name, q in at.items()]
        line = f"summary {title}, {mode}: queries/s at recall@10 {target}: " + ", ".join(parts)
        peers = {name: q for name, q in at.items() if name not in ours and q}
        if peers:
            best = max(peers, key=peers.get)
            for name in ours:
                if at.get(name):
                    line += f"; {name} / {best} x{at[name] / peers[best]:.2f}"
        print(line)
    builds = {name: built for name, built, _, _ in results}
    if "hnswlib" in builds:
        print(f"summary {title}, build: " + ", ".join(
            f"{name} {builds[name]:.1f} s" for name in builds) + "; " + ", ".join(
            f"{name} at x{builds['hnswlib'] / builds[name]:.2f} hnswlib's speed" for name in ours))


def run_data_set(title, metric, data, queries, note, args):
    print(f"\n{title}: {len(data)} x {data.shape[1]}, {len(queries)} queries; ground truth ...",
          flush=True)
    truth = exact_neighbours(data, queries, metric)
    rng = np.random.default_rng(SEED + 2)
    rare_rows = np.sort(rng.choice(len(data), size=max(len(data) // 100, K), replace=False))
    filter_truth = rare_rows[exact_neighbours(data[rare_rows], queries, metric)]
    results = []
    for make in available_engines(args.engines):
        start = time.perf_counter()
        results.append(measure_engine(make, data, queries, metric, truth, filter_truth,
                                      rare_rows, args))
        print(f"  {results[-1][0]}: {time.perf_counter() - start:.0f} s", flush=True)
    print_data_set(title, note, results, len(data), args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", default="sentences,clustered,random",
                        help="comma-separated: sentences, clustered, random")
    parser.add_argument("--engines", default="pyqlt,hnswlib,faiss,usearch",
                        help="comma-separated: pyqlt (or pyqlt-nearest, pyqlt-diverse, "
                             "pyqlt-diverse-quantized), "
                             "hnswlib, faiss, usearch")
    parser.add_argument("--sentences", type=int, default=30_000, help="stored descriptions")
    parser.add_argument("--clustered", type=int, default=100_000)
    parser.add_argument("--random", type=int, default=100_000)
    parser.add_argument("--queries", type=int, default=1_000)
    parser.add_argument("--single-queries", type=int, default=1_000,
                        help="queries timed one per call")
    parser.add_argument("--efs", default=",".join(map(str, EFS)))
    parser.add_argument("--filter-ef", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3, help="timings keep the best of this many")
    parser.add_argument("--quick", action="store_true",
                        help="10,000 vectors per set, 200 queries, ef 10, 50, 200")
    add_encoder_options(parser)
    args = parser.parse_args()
    if args.quick:
        args.sentences = args.clustered = args.random = 10_000
        args.queries = args.single_queries = 200
        args.efs = "10,50,200"
    args.efs = [int(ef) for ef in args.efs.split(",")]
    args.engines = args.engines.split(",")
    sets = args.sets.split(",")
    args.single_queries = min(args.single_queries, args.queries)

    if "sentences" in sets:
        loaded, note = sentence_set(args.sentences, args.queries, args)
        if loaded is None:
            print(f"sentences skipped: {note}")
        else:
            run_data_set("sentences", "cosine", *loaded, note, args)
    if "clustered" in sets:
        data, queries = clustered_set(args.clustered, args.queries)
        run_data_set("clustered", "cosine", data, queries,
                     f"Gaussian mixture, 1,000 centres N(0, 1), spread {CLUSTER_SPREAD} per "
                     "coordinate, normalised, cosine", args)
    if "random" in sets:
        data, queries = random_set(args.random, args.queries)
        run_data_set("random", "l2", data, queries, "standard Gaussian, Euclidean distance", args)


if __name__ == "__main__":
    main()
