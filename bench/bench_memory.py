"""Resident memory per vector and queries/s at recall@10 0.95 and 0.99: pyqlt's graphs beside
hnswlib, FAISS (HNSWFlat, HNSWSQ8, HNSWSQ8 with an exact re-rank by IndexRefineFlat) and USearch
(f16, i8), one thread, m 16, ef_construction 200, k 10.

Every engine is measured in fresh processes, so that nothing another engine left behind counts:
one builds the index (memory after the build) and saves it; a second opens it (memory after
opening), answers the queries at ef 10 to 640 (recall and queries/s) and is measured again
after them. Memory is the growth of the process's resident set over what it held before the
build or the open (data and queries already loaded), split as Linux reports it: anonymous
(heap) and mapped (pages of files, such as pyqlt's vectors.bin), divided by the vector count.
Times are the processor time of the process (every engine, pyqlt included, runs on one thread),
so that what other programs take of a shared machine does not count; each timing repeats the
query batch until it spans at least MIN_TIMING seconds.

A shared machine still changes speed by a third within seconds (a neighbour taking the memory
bus), which moves each engine's own timings. So the ratios to the peers come from a race: after
each run's engines are measured, one more process opens all of them and, in ROUNDS rounds,
times each engine in turn (RACE_TIMING seconds at each ef around the target recalls, the order
turning every round). Each round gives pyqlt's queries/s over the best peer's, measured within
about a second of each other; a run's ratio is the median of its rounds, and the ratios are
printed as the range of those medians over the runs, with the range of the single rounds.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_memory.py --runs 2
    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_memory.py --sets clustered --n 20000

The sentence set is the largest cache of MiniLM vectors of Debian package descriptions that
bench_ann.py or bench_answers.py left under ~/.cache/pyqlt-bench (it is skipped without one);
held-out queries are its first rows.
"""

import argparse
import json
import statistics
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_ann import (EF_CONSTRUCTION, K, M, FaissEngine, HnswlibEngine, clustered_set,  # noqa: E402
                       cpu_seconds, exact_neighbours, normalised, qps_at, recall)

EFS = [10, 20, 40, 80, 160, 320, 640]
TARGETS = (0.95, 0.99)
MIN_TIMING = 0.25  # seconds of processor time each timing of the query batch spans at least
ROUNDS = 15
RACE_TIMING = 0.1  # seconds each engine is timed at one ef within a round of the race
ENGINES = ["pyqlt Nearest", "pyqlt Diverse", "pyqlt Diverse quantized", "hnswlib", "faiss HNSWFlat",
           "faiss HNSWSQ8", "faiss HNSWSQ8+refine", "usearch f16", "usearch i8"]


def resident():
    """(anonymous, mapped) resident bytes of this process."""
    fields = {}
    for line in Path("/proc/self/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name in ("RssAnon", "RssFile", "RssShmem"):
            fields[name] = int(value.split()[0]) * 1024
    return fields["RssAnon"], fields["RssFile"] + fields["RssShmem"]


# --- engines: build(data) then save(path); open(path) then set_ef / batch -------------------

class Pyqlt:
    def __init__(self, name):
        import pyqlt
        self.pyqlt = pyqlt
        words = name.split()
        self.selection, self.quantized = words[1], "quantized" in words

    def config(self, path, dim, n):
        # One thread, as every peer: num_threads 0 would spread query_vectors over every core.
        pyqlt = self.pyqlt
        return pyqlt.DatabaseConfig(
            path=Path(path) / "db", dimension=dim, metric=pyqlt.Cosine, hnsw_m=M,
            hnsw_ef_construction=EF_CONSTRUCTION, max_elements=n + 1, num_threads=1,
            neighbor_selection=getattr(pyqlt.NeighborSelection, self.selection), quantized_search=self.quantized)

    def build(self, data, path):
        self.db = self.pyqlt.VectorDatabase(self.config(path, data.shape[1], len(data)))
        self.db.init()
        self.db.add_vectors(data)

    def save(self, path):
        self.db.close()

    def open(self, path, n):
        # The saved settings, as open_database would read them from config.json, on one thread.
        self.db = self.pyqlt.VectorDatabase(self.config(path, self.dim, n))
        self.db.init()
        self.first = 1  # ids are handed out from 1, in row order

    def set_ef(self, ef):
        self.options = self.pyqlt.QueryOptions(k=K, ef_search=ef, include_metadata=False)

    def batch(self, queries):
        return self.db.query_vectors(queries, self.options)[0].astype(np.int64) - self.first


class Hnswlib(HnswlibEngine):
    def __init__(self, name):
        pass

    def build(self, data, path):
        super().build(data, "cosine", None)

    def save(self, path):
        self.index.save_index(str(Path(path) / "index.bin"))

    def open(self, path, n):
        import hnswlib
        self.index = hnswlib.Index(space="ip", dim=self.dim)
        self.index.load_index(str(Path(path) / "index.bin"), max_elements=n)
        self.index.set_num_threads(1)


class Faiss(FaissEngine):
    def __init__(self, name):
        self.kind = name.split()[1]

    def build(self, data, path):
        import faiss
        faiss.omp_set_num_threads(1)
        self.faiss = faiss
        d = data.shape[1]
        if self.kind == "HNSWFlat":
            self.index = faiss.IndexHNSWFlat(d, M, faiss.METRIC_INNER_PRODUCT)
            self.graph = self.index
        else:
            self.graph = faiss.IndexHNSWSQ(d, faiss.ScalarQuantizer.QT_8bit, M, faiss.METRIC_INNER_PRODUCT)
            self.index = faiss.IndexRefineFlat(self.graph) if "refine" in self.kind else self.graph
        self.graph.hnsw.efConstruction = EF_CONSTRUCTION
        self.index.train(data)
        self.index.add(data)

    def save(self, path):
        self.faiss.write_index(self.index, str(Path(path) / "index.faiss"))

    def open(self, path, n):
        import faiss
        faiss.omp_set_num_threads(1)
        self.faiss = faiss
        self.index = faiss.read_index(str(Path(path) / "index.faiss"))
        self.refine = "refine" in self.kind
        self.graph = faiss.downcast_index(self.index.base_index) if self.refine else self.index

    def set_ef(self, ef):
        self.graph.hnsw.efSearch = ef
        if self.refine:
            # The graph hands its ef nearest by the codes to the exact re-rank, as pyqlt's does.
            self.index.k_factor = max(1.0, ef / K)

    def batch(self, queries):
        return self.index.search(queries, K)[1]


class Usearch:
    def __init__(self, name):
        self.dtype = name.split()[1]

    def build(self, data, path):
        from usearch.index import Index
        # Cosine: with inner products over 8-bit codes the walk never reached recall 0.95.
        self.index = Index(ndim=data.shape[1], metric="cos", dtype=self.dtype, connectivity=M,
                           expansion_add=EF_CONSTRUCTION)
        self.index.add(np.arange(len(data)), data, threads=1)

    def save(self, path):
        self.index.save(str(Path(path) / "index.usearch"))

    def open(self, path, n):
        from usearch.index import Index
        self.index = Index.restore(str(Path(path) / "index.usearch"))

    def set_ef(self, ef):
        self.index.expansion_search = ef

    def batch(self, queries):
        matches = self.index.search(queries, K, threads=1)
        keys = matches.keys.astype(np.int64)
        return np.where(np.arange(K) < matches.counts[:, None], keys, -1)


def make(name):
    kind = name.split()[0]
    return {"pyqlt": Pyqlt, "hnswlib": Hnswlib, "faiss": Faiss, "usearch": Usearch}[kind](name)


# --- one engine in a child process -----------------------------------------------------------

def warm_up(name, data, work):
    """Builds and searches a tiny index first, so that the libraries' pages it loads do not count."""
    with tempfile.TemporaryDirectory(dir=work) as path:
        engine = make(name)
        engine.dim = data.shape[1]
        engine.build(data[:200], Path(path))
        engine.save(Path(path))
        engine.open(Path(path), 200)
        engine.set_ef(K)
        engine.batch(data[:5])
        if hasattr(engine, "db"):
            engine.db.close()


def queries_per_second(engine, queries, min_seconds):
    """The batch again until the timing spans min_seconds of processor time: a single pass of
    1,000 queries takes about 20 ms here, short enough for a moment's noise to move it."""
    start, passes = cpu_seconds(), 0
    while True:
        found = engine.batch(queries)
        passes += 1
        elapsed = cpu_seconds() - start
        if elapsed >= min_seconds:
            return len(queries) * passes / elapsed, found


def bracketing_efs(curve):
    """The ef values qps_at reads for the target recalls: the first that reaches each and the
    one before it."""
    efs = set()
    for target in TARGETS:
        for i, (ef, rec, _) in enumerate(curve):
            if rec >= target:
                efs.update(point[0] for point in curve[max(0, i - 1):i + 1])
                break
    return sorted(efs)


def race(args):
    """Opens every engine of the run and times them in turn, round after round."""
    work = Path(args.work)
    queries = np.load(work / "queries.npy")
    entries = json.loads(Path(args.path).read_text())  # [{engine, path, efs}]
    engines = []
    for entry in entries:
        engine = make(entry["engine"])
        engine.dim = queries.shape[1]
        engine.open(Path(entry["path"]), entry["n"])
        if entry["efs"]:
            # One pass first, so that pages the engine reads are in before any timing.
            engine.set_ef(entry["efs"][-1])
            engine.batch(queries)
            engines.append((entry["engine"], engine, entry["efs"]))
    rounds = []
    for r in range(ROUNDS):
        timings = {}
        for name, engine, efs in engines[r % len(engines):] + engines[:r % len(engines)]:
            for ef in efs:
                engine.set_ef(ef)
                timings.setdefault(name, {})[ef] = queries_per_second(engine, queries, RACE_TIMING)[0]
        rounds.append(timings)
    print(json.dumps(rounds))


def child(args):
    work = Path(args.work)
    data = np.load(work / "data.npy")
    warm_up(args.engine, data, work)
    engine = make(args.engine)
    if args.phase == "build":
        engine.dim = data.shape[1]
        before = resident()
        start = cpu_seconds()
        engine.build(data, Path(args.path))
        seconds = cpu_seconds() - start
        after = resident()
        engine.save(Path(args.path))
        print(json.dumps({"build_s": seconds, "built": [a - b for a, b in zip(after, before)]}))
        return
    queries, truth = np.load(work / "queries.npy"), np.load(work / "truth.npy")
    n = len(data)
    engine.dim = queries.shape[1]
    before = resident()
    engine.open(Path(args.path), n)
    opened = resident()
    curve = []
    for ef in EFS:
        engine.set_ef(ef)
        best = 0.0
        for _ in range(args.repeat):
            rate, found = queries_per_second(engine, queries, MIN_TIMING)
            best = max(best, rate)
        curve.append((ef, recall(found, truth), best))
        if curve[-1][1] >= max(TARGETS) and ef >= 2 * K:
            break
    queried = resident()
    print(json.dumps({"opened": [a - b for a, b in zip(opened, before)],
                      "queried": [a - b for a, b in zip(queried, before)], "curve": curve}))


def run_child(args, engine, phase, path):
    command = [sys.executable, __file__, "--child", phase, "--engine", engine, "--work", str(args.work),
               "--path", str(path), "--repeat", str(args.repeat)]
    done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    if done.returncode != 0:
        raise RuntimeError(f"{engine} {phase}: {done.stderr.strip().splitlines()[-1:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


# --- the parent: data sets, runs, tables -----------------------------------------------------

def sentence_set(n, queries):
    caches = sorted(Path("~/.cache/pyqlt-bench").expanduser().glob("debian-*descriptions-minilm-*.npy"),
                    key=lambda p: p.stat().st_size)
    if not caches:
        return None
    vectors = normalised(np.load(caches[-1]))
    return vectors[queries:queries + n], vectors[:queries]


def measure_set(title, data, queries, args):
    work = Path(args.work)
    np.save(work / "data.npy", data)
    np.save(work / "queries.npy", queries)
    np.save(work / "truth.npy", exact_neighbours(data, queries, "cosine"))
    results, races = {}, []
    for run in range(args.runs):
        with tempfile.TemporaryDirectory(dir=work) as run_dir:
            entries = []
            for number, engine in enumerate(args.engines):
                path = Path(run_dir) / f"engine{number}"
                path.mkdir()
                try:
                    built = run_child(args, engine, "build", path)
                    opened = run_child(args, engine, "open", path)
                except RuntimeError as error:
                    print(f"  skipped {error}", file=sys.stderr)
                    continue
                results.setdefault(engine, []).append({**built, **opened})
                entries.append({"engine": engine, "path": str(path), "n": len(data),
                                "efs": bracketing_efs(opened["curve"])})
                print(f"  {title} run {run + 1}: {engine} done (load {os.getloadavg()[0]:.1f})", file=sys.stderr)
            plan = Path(run_dir) / "race.json"
            plan.write_text(json.dumps(entries))
            races.append(run_child(args, "", "race", plan))
            print(f"  {title} run {run + 1}: race done", file=sys.stderr)
    print_table(title, len(data), data.shape[1], results)
    print_race(results, races)


def span(values, fmt):
    values = [v for v in values if v is not None]
    if not values:
        return "–"
    low, high = min(values), max(values)
    return fmt.format(low) if fmt.format(low) == fmt.format(high) else fmt.format(low) + "–" + fmt.format(high)


def print_table(title, n, dim, results):
    print(f"\n### {title}: {n:,} vectors of dimension {dim} (raw floats {4 * dim:,} B each), "
          f"{len(next(iter(results.values()), []))} run(s), load average {os.getloadavg()[0]:.1f}\n")
    print("| engine | build s | B/vector built (anon / mapped) | after open | after queries "
          "| q/s @0.95 | q/s @0.99 |")
    print("|---|---|---|---|---|---|---|")
    for engine, runs in results.items():
        def per_vector(key, part):
            return span([r[key][part] / n for r in runs], "{:,.0f}")
        cells = [span([r["build_s"] for r in runs], "{:.1f}")]
        for key in ("built", "opened", "queried"):
            cells.append(f"{per_vector(key, 0)} / {per_vector(key, 1)}")
        for target in TARGETS:
            cells.append(span([qps_at(r["curve"], target) for r in runs], "{:,.0f}"))
        print(f"| {engine} | " + " | ".join(cells) + " |")
    print_ratios(results)


def over_best_peer(qps, engine, peers):
    """(engine's queries/s over the best peer's, that peer) from qps(name), or None when the
    engine or every peer lacks a figure."""
    peer_qps = {p: q for p in peers if (q := qps(p))}
    own = qps(engine)
    if not peer_qps or not own:
        return None
    best = max(peer_qps, key=peer_qps.get)
    return own / peer_qps[best], best


def print_ratios(results):
    """Each pyqlt engine's queries/s over the best peer's in the same run, as a range over the
    runs (never the best run alone), and which peer was the best."""
    ours = [engine for engine in results if engine.startswith("pyqlt")]
    peers = [engine for engine in results if not engine.startswith("pyqlt")]
    runs = min(len(r) for r in results.values()) if results else 0
    print()
    for target in TARGETS:
        for engine in ours:
            ratios, best_peers = [], set()
            for i in range(runs):
                found = over_best_peer(lambda name: qps_at(results[name][i]["curve"], target), engine, peers)
                if found:
                    ratios.append(found[0])
                    best_peers.add(found[1])
            if ratios:
                print(f"{engine} / best peer at recall {target}: x{span(ratios, '{:.2f}')} over {len(ratios)} "
                      f"run(s) (best peer: {', '.join(sorted(best_peers))})")


def print_race(results, races):
    """Each pyqlt engine's queries/s over the best peer's within each round of the race: the
    range over the runs of each run's median, and the range of the single rounds."""
    ours = [engine for engine in results if engine.startswith("pyqlt")]
    peers = [engine for engine in results if not engine.startswith("pyqlt")]

    def qps_in(timings, engine, run, target):
        timed = timings.get(engine, {})  # keyed by ef as text, as JSON keeps keys
        curve = [(ef, rec, timed[str(ef)]) for ef, rec, _ in results[engine][run]["curve"] if str(ef) in timed]
        return qps_at(curve, target)

    print()
    for target in TARGETS:
        for engine in ours:
            medians, singles, best_peers = [], [], set()
            for run, rounds in enumerate(races):
                ratios = []
                for timings in rounds:
                    found = over_best_peer(lambda name: qps_in(timings, name, run, target), engine, peers)
                    if found:
                        ratios.append(found[0])
                        best_peers.add(found[1])
                if ratios:
                    medians.append(statistics.median(ratios))
                    singles.extend(ratios)
            if medians:
                print(f"{engine} / best peer at recall {target}, raced: x{span(medians, '{:.2f}')} "
                      f"(medians of {ROUNDS} rounds, {len(medians)} run(s); single rounds "
                      f"x{span(singles, '{:.2f}')}; best peer: {', '.join(sorted(best_peers))})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", default="sentences,clustered")
    parser.add_argument("--engines", default=",".join(ENGINES))
    parser.add_argument("--n", type=int, default=20_000, help="stored vectors per set")
    parser.add_argument("--queries", type=int, default=1_000)
    parser.add_argument("--runs", type=int, default=1, help="each engine is measured this many times")
    parser.add_argument("--repeat", type=int, default=2, help="timings keep the best of this many")
    parser.add_argument("--child", choices=["build", "open", "race"], help=argparse.SUPPRESS)
    parser.add_argument("--engine", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--path", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child == "race":
        race(args)
        return
    if args.child:
        args.phase = args.child
        child(args)
        return
    args.engines = [e.strip() for e in args.engines.split(",") if e.strip()]
    with tempfile.TemporaryDirectory() as work:
        args.work = work
        sets = args.sets.split(",")
        if "sentences" in sets:
            loaded = sentence_set(args.n, args.queries)
            if loaded is None:
                print("sentences skipped: no vector cache (run bench_ann.py once)")
            else:
                measure_set("sentences (MiniLM, Debian descriptions, cosine)", *loaded, args)
        if "clustered" in sets:
            measure_set("clustered (1,000 centres, cosine)", *clustered_set(args.n, args.queries), args)


if __name__ == "__main__":
    main()
