"""Records out and in as columns: 100,000 vectors of dimension 384 with metadata.

Reports records per second for to_arrow, to_parquet (with the file's size) and import_parquet
into a new database, beside a table built from a Python loop of get_metadata and get_vector (a
part of the fields), the way to the same table without the batch calls. Run with the module and python/ on PYTHONPATH:
    python bench/bench_arrow_io.py [count]
"""

import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pyarrow as pa

import pyqlt

DIM = 384


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    print(f"{label:44s} {elapsed:8.2f} s, {count / elapsed:,.0f} records/s")
    return result


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    pa.array([0])  # pyarrow imports what its conversions need (pandas among them) once: not timed
    rng = np.random.default_rng(1)
    records = [pyqlt.Metadata(type=pyqlt.Journal, date=f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}", asset="gold",
                              bias="BULLISH", source_file=f"out/Journal_{i}.md", gold_price=2000.0 + i % 500)
               for i in range(count)]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp / "db", dimension=DIM, max_elements=count))
        db.init()
        timed("build (add_vectors, parallel)", count,
              lambda: db.add_vectors(rng.standard_normal((count, DIM)).astype(np.float32), records, parallel=True))

        def loop():
            columns = {name: [] for name in ("id", "type", "date", "source_file", "asset", "bias", "gold_price")}
            rows = []
            for id in range(1, count + 1):
                record = db.get_metadata(id)
                for name, values in columns.items():
                    values.append(str(getattr(record, name)) if name == "type" else getattr(record, name))
                rows.append(db.get_vector(id))
            vectors = np.stack(rows)
            columns["vector"] = pa.FixedSizeListArray.from_arrays(pa.array(vectors.reshape(-1)), DIM)
            return pa.table(columns)

        timed("get_metadata and get_vector loop to a table", count, loop)
        timed("to_arrow", count, db.to_arrow)
        timed("to_parquet", count, lambda: db.to_parquet(tmp / "out.parquet"))
        print(f"{'file size':44s} {(tmp / 'out.parquet').stat().st_size / 2**20:8.1f} MiB")
        copy = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp / "copy", dimension=DIM, max_elements=count))
        copy.init()
        timed("import_parquet into a new database", count, lambda: copy.import_parquet(tmp / "out.parquet"))


if __name__ == "__main__":
    main()
