"""Encoder build throughput: texts encoded per second (short notes and full journals), images per
second with the tiny generated image model, and an ingest run over a generated pipeline output.

    PYTHONPATH=build/onnx/python .venv/bin/python bench/bench_encoders.py [journals]
"""
import pathlib
import sys
import tempfile
import time

import numpy as np

import pyqlt

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "examples"), str(ROOT / "tests" / "python")]
from encoder_models import place_text_model, tiny_image_model  # noqa: E402
from pipeline_output import png_bytes, write_pipeline_history  # noqa: E402


def rate(count, seconds):
    return f"{count / seconds:8.1f}/s ({seconds:.2f} s for {count})"


def timed(function, items):
    start = time.perf_counter()
    for item in items:
        function(item)
    return time.perf_counter() - start


def main():
    journals = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    if not pyqlt.has_onnx_runtime():
        sys.exit("needs the encoder build: PYTHONPATH=build/onnx/python")
    work = pathlib.Path(tempfile.mkdtemp(prefix="pyqlt-bench-encoders-"))
    db = pyqlt.create_ostrand_db(str(work / "db"))
    place_text_model(work / "db")
    tiny_image_model(work / "db" / "models" / "clip-vit-b32.onnx", outputs=512)
    db.add_text("warm-up", pyqlt.Journal, "2025-01-01")

    output = work / "out"
    write_pipeline_history(output, days=journals)
    texts = [path.read_text() for path in sorted(output.glob("*Journal*.md"))]
    notes = [text.split("## Executive Summary\n\n")[1].splitlines()[0] for text in texts]
    options = pyqlt.QueryOptions()
    sample = min(200, len(texts))
    print(f"pyqlt encoders, {sample} texts each (a journal is about "
          f"{np.mean([len(t.split()) for t in texts[:sample]]):.0f} words)")
    print(f"  short notes, query_text       {rate(sample, timed(lambda t: db.query_text(t, options), notes[:sample]))}")
    print(f"  full journals, query_text     {rate(sample, timed(lambda t: db.query_text(t, options), texts[:sample]))}")

    charts = []
    for i in range(sample):
        path = work / f"chart_{i}.png"
        path.write_bytes(png_bytes(800, 600, (i % 256, 100, 50)))
        charts.append(str(path))
    print(f"  800x600 PNG charts, tiny model {rate(sample, timed(lambda p: db.query_image(p, options), charts))}")
    del db

    ingest_db = pyqlt.create_ostrand_db(str(work / "ingest"))
    place_text_model(work / "ingest")
    config = pyqlt.IngestConfig()
    config.ostrand_output = output
    config.include_charts = False
    start = time.perf_counter()
    stats = pyqlt.OstrandIngest(ingest_db).ingest(config)
    seconds = time.perf_counter() - start
    files = stats.journals_added + stats.reports_added
    print(f"  ingest of {stats.journals_added} journals and {stats.reports_added} reports "
          f"{rate(files, seconds)}; errors {stats.errors}")
    config.skip_unchanged = True
    start = time.perf_counter()
    again = pyqlt.OstrandIngest(ingest_db).ingest(config)
    print(f"  next-day run, all unchanged      {rate(again.skipped, time.perf_counter() - start)} skipped")


if __name__ == "__main__":
    main()
