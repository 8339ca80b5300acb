"""The daily job on one and on two threads, beside what the libraries underneath can do.

  floor    ONNX Runtime's own InferenceSession on the int8 all-MiniLM-L6-v2 model, fed the same
           windows pyqlt makes of the same texts (sorted by length, 16 per run): tokens/s
  ingest   OstrandIngest over a generated ten-year pipeline output (daily journals of 300 to
           1,500 words, weekly reports of 2,000 to 10,000 words, quarterly reports of 5,000 to
           10,000): files/s and tokens/s, and the time ten years would take at that rate
  vectors  query_vectors and add_vectors(parallel=True) on num_threads 1 and 2, beside
           hnswlib's knn_query/add_items and FAISS's IndexHNSWFlat search/add on the same data

Every figure is measured --runs times and shown as the range over the runs: the machine is
shared, so a single run says little. Ingest times a sample of the ten years (--days journals
with the reports of those days); the tokens of the whole ten years are counted exactly.

    PYTHONPATH=build/onnx/python:python .venv/bin/python bench/bench_daily_job.py [--days 60] [--runs 3]
"""

import argparse
import datetime
import pathlib
import random
import shutil
import sys
import tempfile
import time

import numpy as np

import pyqlt
import pyqlt_models

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "examples")]
from pipeline_output import BIAS_BY_DRIVER, DRIVERS  # noqa: E402

WINDOW = 256          # tokens per window, [CLS] and [SEP] included
MAX_WINDOWS = 64      # windows of the longest texts
ROWS_PER_RUN = 16     # windows per model run, as the encoder batches them
SENTENCES = [sentence for lines in DRIVERS.values() for sentence in lines]


def words_of(rng, count):
    """About `count` words of market prose: the example pipeline's sentences with figures."""
    out, total = [], 0
    while total < count:
        sentence = rng.choice(SENTENCES)
        sentence = f"{sentence} Gold traded near {rng.uniform(1800, 3200):,.2f} as the ratio held {rng.uniform(60, 95):.1f}."
        out.append(sentence)
        total += len(sentence.split())
    return " ".join(out)


def write_ten_years(root, years=10, seed=3):
    """Daily journals, weekly and quarterly reports; returns (journals, reports) paths by date."""
    rng = random.Random(seed)
    (root / "reports").mkdir(parents=True)
    day = datetime.date(2015, 1, 1)
    journals, reports = [], []
    for n in range(365 * years):
        date = day.isoformat()
        driver = rng.choice(list(DRIVERS))
        head = f"# Gold Journal {date}\n\nBias: {BIAS_BY_DRIVER[driver]}\n\n## Executive Summary\n\n"
        path = root / f"Gold_Journal_{date}.md"
        path.write_text(head + words_of(rng, rng.randint(300, 1500)) + "\n")
        journals.append(path)
        if n % 7 == 6:
            path = root / "reports" / f"weekly_rundown_{date}.md"
            path.write_text(f"# Weekly Rundown {date}\n\n## Summary\n\n" + words_of(rng, rng.randint(2000, 10000)))
            reports.append(path)
        if n % 91 == 90:
            path = root / "reports" / f"quarterly_outlook_{date}.md"
            path.write_text(f"# Quarterly Outlook {date}\n\n## Summary\n\n" + words_of(rng, rng.randint(5000, 10000)))
            reports.append(path)
        day += datetime.timedelta(days=1)
    return journals, reports


def windows_of(tokenizer, text):
    """The windows the encoder makes of a text: content tokens of each, without [CLS]/[SEP]."""
    tokens = tokenizer.encode(text)
    content = WINDOW - 2
    needed = -(-len(tokens) // content)
    if needed <= MAX_WINDOWS:
        return [tokens[start:start + content] for start in range(0, len(tokens), content)]
    last = len(tokens) - content
    return [tokens[last * i // (MAX_WINDOWS - 1):][:content] for i in range(MAX_WINDOWS)]


def tokens_of(tokenizer, texts):
    return sum(len(window) + 2 for text in texts for window in windows_of(tokenizer, text))


def span(values, digits=0):
    low, high = (f"{value:,.{digits}f}" for value in (min(values), max(values)))
    return low if low == high else f"{low}-{high}"


def floor_rates(model_path, tokenizer, texts, threads, runs):
    import onnxruntime

    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    session = onnxruntime.InferenceSession(str(model_path), options, providers=["CPUExecutionProvider"])
    windows = sorted((w for text in texts for w in windows_of(tokenizer, text)), key=len, reverse=True)
    feeds = []
    for first in range(0, len(windows), ROWS_PER_RUN):
        run = windows[first:first + ROWS_PER_RUN]
        width = max(len(w) for w in run) + 2
        ids = np.full((len(run), width), tokenizer.pad_id, np.int64)
        mask = np.zeros((len(run), width), np.int64)
        for row, window in enumerate(run):
            ids[row, :len(window) + 2] = [tokenizer.cls_id, *window, tokenizer.sep_id]
            mask[row, :len(window) + 2] = 1
        feeds.append({"input_ids": ids, "attention_mask": mask, "token_type_ids": np.zeros_like(ids)})
    tokens = sum(int(feed["attention_mask"].sum()) for feed in feeds)
    rates = []
    for _ in range(runs):
        start = time.perf_counter()
        for feed in feeds:
            session.run(None, feed)
        rates.append(tokens / (time.perf_counter() - start))
    return rates


def ingest_rates(sample_dir, tokens, threads, runs, work):
    files_rates, token_rates = [], []
    for run in range(runs):
        path = work / f"ingest-{threads}-{run}"
        config = pyqlt.DatabaseConfig(path=path, dimension=512, num_threads=threads)
        db = pyqlt.VectorDatabase(config)
        db.init()
        start = time.perf_counter()
        stats = pyqlt.OstrandIngest(db).ingest(pyqlt.IngestConfig(ostrand_output=sample_dir, include_charts=False))
        seconds = time.perf_counter() - start
        assert stats.errors == 0, stats.error_messages[:3]
        files = stats.journals_added + stats.reports_added
        files_rates.append(files / seconds)
        token_rates.append(tokens / seconds)
        db.close()
        shutil.rmtree(path)
    return files_rates, token_rates


def vector_rates(count, queries_count, dim, runs, work):
    rng = np.random.default_rng(5)
    centres = rng.normal(size=(200, dim)).astype(np.float32)
    data = (centres[rng.integers(0, 200, count)] + 0.6 * rng.normal(size=(count, dim))).astype(np.float32)
    data /= np.linalg.norm(data, axis=1, keepdims=True)
    queries = data[rng.choice(count, queries_count, replace=False)] + 0.05 * rng.normal(size=(queries_count, dim)).astype(np.float32)
    queries = (queries / np.linalg.norm(queries, axis=1, keepdims=True)).astype(np.float32)
    rows = {}

    # One and two threads take turns within each run, so that what slows the machine for a
    # while slows both sides of a run's ratio alike; a search is timed as the best of five.
    def measure(name, build, search):
        for _ in range(runs):
            for threads in (1, 2):
                builds, searches = rows.setdefault((name, threads), ([], []))
                start = time.perf_counter()
                index = build(threads)
                builds.append(count / (time.perf_counter() - start))
                best = float("inf")
                for _ in range(5):
                    start = time.perf_counter()
                    search(index, threads)
                    best = min(best, time.perf_counter() - start)
                searches.append(queries_count / best)
                if hasattr(index, "close"):
                    index.close()  # outside the timing: closing is no part of answering

    def pyqlt_build(threads):
        path = work / f"vectors-{threads}-{time.monotonic_ns()}"
        db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=path, dimension=dim, num_threads=threads,
                                                       max_elements=count, memory_only=True))
        db.init()
        db.add_vectors(data, parallel=True)
        return db

    def pyqlt_search(db, threads):
        db.query_vectors(queries, pyqlt.QueryOptions(k=10, ef_search=50, include_metadata=False))

    measure("pyqlt", pyqlt_build, pyqlt_search)
    try:
        import hnswlib

        def hnswlib_build(threads):
            index = hnswlib.Index(space="cosine", dim=dim)
            index.init_index(max_elements=count, M=16, ef_construction=200, random_seed=1)
            index.add_items(data, num_threads=threads)
            index.set_ef(50)
            return index

        measure("hnswlib", hnswlib_build, lambda index, t: index.knn_query(queries, k=10, num_threads=t))
    except ImportError:
        print("  (hnswlib not installed: pip install -r requirements-bench.txt)")
    try:
        import faiss

        def faiss_build(threads):
            faiss.omp_set_num_threads(threads)
            index = faiss.IndexHNSWFlat(dim, 16, faiss.METRIC_INNER_PRODUCT)
            index.hnsw.efConstruction = 200
            index.add(data)
            index.hnsw.efSearch = 50
            return index

        def faiss_search(index, threads):
            faiss.omp_set_num_threads(threads)
            index.search(queries, 10)

        measure("faiss", faiss_build, faiss_search)
    except ImportError:
        print("  (faiss not installed: pip install -r requirements-bench.txt)")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--days", type=int, default=60, help="journals in the timed ingest sample")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--vectors", type=int, default=20000)
    parser.add_argument("--skip-text", action="store_true", help="only the vector figures")
    args = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="pyqlt-bench-daily-"))
    try:
        if not args.skip_text:
            text_figures(args, work)
        print(f"\nvectors: {args.vectors} x 384 (clustered, cosine), m 16, ef_construction 200; "
              f"2,000 queries, k 10, ef 50; ranges over {args.runs} runs")
        print(f"  {'engine':8} {'threads':>7} {'build /s':>16} {'queries /s':>16}")
        rows = vector_rates(args.vectors, 2000, 384, args.runs, work)
        for (name, threads), (builds, searches) in rows.items():
            print(f"  {name:8} {threads:>7} {span(builds):>16} {span(searches):>16}")
        for name in sorted({name for name, _ in rows}):
            if (name, 2) in rows:
                # The ratio of each run, as a range over the runs.
                build = [two / one for one, two in zip(rows[(name, 1)][0], rows[(name, 2)][0])]
                search = [two / one for one, two in zip(rows[(name, 1)][1], rows[(name, 2)][1])]
                print(f"  {name}: two threads give {span(build, 2)}x the build and {span(search, 2)}x the "
                      "queries of one")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def text_figures(args, work):
    if not pyqlt.has_onnx_runtime():
        sys.exit("needs the encoder build: PYTHONPATH=build/onnx/python:python")
    model, vocabulary = (pathlib.Path(entry[0]) for entry in pyqlt_models.installed_text_model())
    tokenizer = pyqlt.WordPieceTokenizer(vocabulary)
    journals, reports = write_ten_years(work / "ten-years")
    all_texts = [path.read_text() for path in journals + reports]
    total_tokens = tokens_of(tokenizer, all_texts)
    sample = work / "sample"
    (sample / "reports").mkdir(parents=True)
    last_day = journals[args.days - 1].stem.rsplit("_", 1)[1]
    picked = journals[:args.days] + [p for p in reports if p.stem.rsplit("_", 1)[1] <= last_day]
    for path in picked:
        shutil.copyfile(path, sample / path.relative_to(work / "ten-years"))
    sample_texts = [path.read_text() for path in picked]
    sample_tokens = tokens_of(tokenizer, sample_texts)
    print(f"ten years: {len(journals)} journals, {len(reports)} reports, {total_tokens:,} tokens in windows")
    print(f"timed sample: {args.days} journals and {len(picked) - args.days} reports, {sample_tokens:,} tokens; "
          f"ranges over {args.runs} runs")
    print(f"  {'threads':>7} {'floor tokens/s':>16} {'ingest tokens/s':>16} {'files/s':>10} "
          f"{'of floor':>9} {'ten years':>12}")
    for threads in (1, 2):
        floor = floor_rates(model, tokenizer, sample_texts, threads, args.runs)
        files, tokens = ingest_rates(sample, sample_tokens, threads, args.runs, work)
        ratio = np.median(tokens) / np.median(floor)
        years = [total_tokens / rate / 60 for rate in tokens]
        print(f"  {threads:>7} {span(floor):>16} {span(tokens):>16} {span(files, 1):>10} {ratio:>8.2f}x "
              f"{min(years):>5.0f}-{max(years):.0f} min")


if __name__ == "__main__":
    main()
