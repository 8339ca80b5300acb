"""Records out and in as Arrow, pandas and Parquet: the columns and what chooses them, a round
trip through Parquet that gives the same database, files refused whole before anything is
stored, exports that fail without leaving a partial file, a streaming export within a small
memory budget, the command line, and the README's recipe that reads an export in Spark."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyqlt
import pyqlt_arrow
from pyqlt_cli import main

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIM = 8
TYPES = [pyqlt.Journal, pyqlt.Chart, pyqlt.WeeklyRundown, pyqlt.PreMarket, pyqlt.Unknown]
FIGURES = pyqlt._market_figures


def full_record(i):
    """A record with every field set, the hidden ones (content hash, timestamps) included, and
    some figures absent."""
    record = pyqlt.Metadata(type=TYPES[i % len(TYPES)], date=f"2025-01-{i % 28 + 1:02d}",
                            source_file=f"out/Journal_{i}.md", asset=["gold", "silver", ""][i % 3],
                            bias=["BULLISH", "BEARISH"][i % 2])
    for k, figure in enumerate(FIGURES):
        if (i + k) % 3:
            setattr(record, figure, 1000.5 + i + k / 7)
    state = list(record.__getstate__())
    state[-3:] = [f"hash {i}".encode(), 1_700_000_000_000 + i, 1_700_000_000_500 + i]
    hidden = pyqlt.Metadata.__new__(pyqlt.Metadata)
    hidden.__setstate__(tuple(state))
    return hidden


def vectors(count, seed=7):
    return np.random.default_rng(seed).standard_normal((count, DIM)).astype(np.float32)


def filled_database(path, count=40, keep_text=True, **settings):
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=path, dimension=DIM, keep_text=keep_text, **settings))
    db.init()
    texts = [f"Gold note {i}: the dollar moved." if i % 4 else None for i in range(count)] if keep_text else None
    db.add_vectors(vectors(count), [full_record(i) for i in range(count)], texts)
    return db


@pytest.fixture
def source(tmp_path):
    db = filled_database(tmp_path / "source")
    db.remove(5)  # a gap in the ids
    yield db
    db.close()


def records_of(db):
    """{id: record} of every record, ascending, found without the code under test."""
    records = [m for t in pyqlt.DocumentType.__members__.values() for m in db.find_by_type(t)]
    return {m.id: m for m in sorted(records, key=lambda m: m.id)}


# --- out: Arrow and pandas -------------------------------------------------------------------

def test_every_field_vector_and_text_comes_out_as_stored(source):
    table = source.to_arrow()
    expected_names = [name for name, _ in pyqlt._record_columns] + ["vector", "text"]
    assert table.column_names == expected_names
    assert table.schema.field("id").type == pa.uint64()
    assert table.schema.field("vector").type == pa.list_(pa.float32(), DIM)
    assert table.schema.field("created_at").type == pa.timestamp("ms", tz="UTC")
    rows = table.to_pylist()
    ids = [row["id"] for row in rows]
    assert ids == sorted(records_of(source)) and 5 not in ids
    times = {name: table.column(name).cast(pa.int64()).to_pylist() for name in ("created_at", "updated_at")}
    for index, row in enumerate(rows):
        record = source.get_metadata(row["id"])
        assert row["type"] == {pyqlt.Journal: "journal", pyqlt.Chart: "chart", pyqlt.WeeklyRundown: "weekly_rundown",
                               pyqlt.PreMarket: "premarket", pyqlt.Unknown: "unknown"}[record.type]
        for name in ("date", "source_file", "asset", "bias"):
            assert row[name] == getattr(record, name)
        for figure in FIGURES:
            value = getattr(record, figure)
            assert row[figure] == (None if value is None else pytest.approx(value, rel=1e-7))
        state = record.__getstate__()
        assert row["content_hash"] == state[-3].decode()
        assert [times["created_at"][index], times["updated_at"][index]] == list(state[-2:])
        np.testing.assert_array_equal(np.array(row["vector"], dtype=np.float32), source.get_vector(row["id"]))
        assert row["text"] == source.get_text(row["id"])


def test_a_database_without_texts_has_no_text_column(tmp_path):
    db = filled_database(tmp_path / "db", count=3, keep_text=False)
    assert db.to_arrow().column_names[-1] == "vector"
    with pytest.raises(ValueError, match="keeps no texts"):
        db.to_arrow(columns=["id", "text"])


@pytest.mark.parametrize("options, keep", [
    (pyqlt.QueryOptions(type_filter=pyqlt.Chart), lambda m: m.type == pyqlt.Chart),
    (pyqlt.QueryOptions(asset_filter="gold", date_from="2025-01-10", date_to="2025-01-20"),
     lambda m: m.asset == "gold" and "2025-01-10" <= m.date <= "2025-01-20"),
    (pyqlt.QueryOptions(bias_filter="BEARISH", k=1), lambda m: m.bias == "BEARISH"),  # k plays no part
    (pyqlt.QueryOptions(date_filter="1999-01-01"), lambda m: False),
])
def test_a_filter_keeps_the_records_it_passes(source, options, keep):
    table = source.to_arrow(columns=["id"], filter=options)
    assert table.column("id").to_pylist() == [id for id, m in records_of(source).items() if keep(m)]


def test_columns_choose_and_order_what_comes_out(source):
    table = source.to_arrow(columns=["vector", "id", "gold_price"])
    assert table.column_names == ["vector", "id", "gold_price"]
    for bad, error in [(["id", "colour"], ValueError), (["id", "id"], ValueError), ("id", TypeError)]:
        with pytest.raises(error):
            source.to_arrow(columns=bad)


def test_batches_stream_in_order_and_pandas_sits_on_top(source):
    reader = source.iter_arrow_batches(batch_size=7, columns=["id", "date", "vector"])
    sizes = [batch.num_rows for batch in reader]
    assert sizes == [7] * 5 + [4]
    pd = pytest.importorskip("pandas")
    frame = source.to_pandas()
    assert isinstance(frame, pd.DataFrame) and len(frame) == 39
    assert frame["gold_price"].isna().sum() == sum(source.get_metadata(id).gold_price is None for id in frame["id"])
    np.testing.assert_array_equal(frame["vector"].iloc[0], source.get_vector(int(frame["id"].iloc[0])))


def test_a_missing_pyarrow_is_named_with_its_install_command(tmp_path):
    filled_database(tmp_path / "db", count=2).close()
    script = textwrap.dedent(f"""
        import sys
        sys.modules["pyarrow"] = None  # as if not installed
        import pyqlt
        db = pyqlt.open_database({str(tmp_path / "db")!r})
        try:
            db.to_arrow()
        except ImportError as error:
            print(error)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), check=True).stdout
    assert "needs pyarrow, which is not installed: pip install 'pyqlt[arrow]'" in out


def test_a_closed_database_raises_and_a_read_only_one_exports_but_takes_no_import(source, tmp_path):
    source.to_parquet(tmp_path / "out.parquet")
    source.close()
    with pytest.raises(RuntimeError, match="Database is closed"):
        source.to_arrow()
    reader = pyqlt.open_database(tmp_path / "source", read_only=True)
    assert reader.to_arrow(columns=["id"]).num_rows == 39
    with pytest.raises(RuntimeError, match="read-only"):
        reader.import_parquet(tmp_path / "out.parquet")
    assert not (tmp_path / "out.ids.csv").exists()
    reader.close()


# --- a round trip through Parquet ------------------------------------------------------------

def answers(db, queries):
    return [[(hit.id, hit.distance) for hit in db.query_vector(q, pyqlt.QueryOptions(k=10))] for q in queries]


def test_a_round_trip_gives_the_same_records_vectors_texts_and_answers(source, tmp_path):
    assert source.to_parquet(tmp_path / "out.parquet") == 39
    copy = pyqlt.VectorDatabase(pyqlt_arrow.ParquetSource(tmp_path / "out.parquet").database_config(tmp_path / "copy"))
    copy.init()
    report = copy.import_parquet(tmp_path / "out.parquet", batch_size=10)
    assert (report.records, report.ids_kept, report.id_map) == (39, True, None)
    assert records_of(copy) == records_of(source)  # every field, the hidden ones included
    for id in records_of(source):
        assert source.get_vector(id).tobytes() == copy.get_vector(id).tobytes()
        assert copy.get_text(id) == source.get_text(id)
    queries = vectors(12, seed=99)
    assert answers(copy, queries) == answers(source, queries)
    assert copy._highest_id() == 40 and copy.add_vector(queries[0], pyqlt.Metadata()) == 41
    copy.close()


def test_ids_handed_out_before_give_new_ids_and_a_map(source, tmp_path):
    source.to_parquet(tmp_path / "out.parquet")
    before = records_of(source)
    report = source.import_parquet(tmp_path / "out.parquet", batch_size=16)
    assert (report.records, report.ids_kept, report.id_map) == (39, False, tmp_path / "out.ids.csv")
    lines = report.id_map.read_text().splitlines()
    assert lines[0] == "old_id,new_id" and len(lines) == 40
    for line in lines[1:]:
        old, new = map(int, line.split(","))
        assert new > 40
        moved = source.get_metadata(new)
        assert moved.__getstate__()[1:] == before[old].__getstate__()[1:]
        assert source.get_vector(new).tobytes() == source.get_vector(old).tobytes()
        assert source.get_text(new) == source.get_text(old)
    # A second import would need a new map: the existing one is never overwritten.
    with pytest.raises(FileExistsError, match="out.ids.csv exists"):
        source.import_parquet(tmp_path / "out.parquet")
    assert len(source) == 78
    assert source.import_parquet(tmp_path / "out.parquet", id_map=tmp_path / "again.csv").records == 39


# --- files refused whole ---------------------------------------------------------------------

def table_of(count=30, **replaced):
    """A valid table of records 1 to count, with columns replaced or (None) dropped."""
    columns = {"id": pa.array(np.arange(1, count + 1, dtype=np.uint64)),
               "type": pa.array(["journal"] * count),
               "date": pa.array(["2025-02-01"] * count),
               "vector": pa.FixedSizeListArray.from_arrays(pa.array(vectors(count).reshape(-1)), DIM)}
    columns.update(replaced)
    return pa.table({name: column for name, column in columns.items() if column is not None})


def with_row(column, row, value):
    values = column.to_pylist()
    values[row] = value
    return pa.array(values, column.type)


def vector_rows(rows):
    return pa.array([None if row is None else list(map(float, row)) for row in rows], pa.list_(pa.float32()))


def bad_vectors(row, replacement):
    rows = [list(v) for v in vectors(30)]
    rows[row] = replacement
    return vector_rows(rows)


BAD_FILES = {
    "no vector column": (table_of(vector=None), "lacks the column vector"),
    "no id column": (table_of(id=None), "lacks the column id"),
    "an unknown column": (table_of(colour=pa.array(["red"] * 30)), "columns no record holds: colour"),
    "a short vector": (table_of(vector=bad_vectors(25, [1.0] * (DIM - 1))), "row 25: a vector of 7 values"),
    "a NaN": (table_of(vector=bad_vectors(26, [1.0, float("nan")] + [0.0] * (DIM - 2))), "row 26: the vector holds"),
    "an infinity": (table_of(vector=bad_vectors(27, [float("inf")] + [0.0] * (DIM - 1))), "row 27: the vector holds"),
    "no vector in a row": (table_of(vector=bad_vectors(28, None)), "row 28: no vector"),
    "an id twice": (table_of(id=pa.array(np.r_[np.arange(1, 30), 3].astype(np.uint64))), "rows 2 and 29: id 3 twice"),
    "a negative id": (table_of(id=pa.array(np.r_[np.arange(1, 30), -1].astype(np.int64))), "row 29: id is negative"),
    "an unknown type": (table_of(type=with_row(pa.array(["journal"] * 30), 24, "memo")),
                        "row 24: unknown document type 'memo'"),
    "a date that is not text": (table_of(date=pa.array(np.arange(30))), "column date holds int64, not text"),
    "texts for a database that keeps none": (table_of(text=pa.array(["a note"] * 30)), "holds texts and this database"),
}


@pytest.fixture
def target(tmp_path):
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp_path / "target", dimension=DIM))
    db.init()
    db.add_vector(vectors(1)[0], pyqlt.Metadata(asset="kept"))
    yield db
    db.close()


def assert_untouched(db, tmp_path):
    assert len(db) == 1 and db._highest_id() == 1 and db.get_metadata(1).asset == "kept"
    assert not list(tmp_path.glob("*.ids.csv"))


@pytest.mark.parametrize("case", list(BAD_FILES))
def test_a_faulty_file_is_refused_before_anything_is_stored(target, tmp_path, case):
    table, message = BAD_FILES[case]
    pq.write_table(table, tmp_path / "bad.parquet", row_group_size=10)
    with pytest.raises(ValueError, match=re.escape(message)):
        target.import_parquet(tmp_path / "bad.parquet", batch_size=10)
    assert_untouched(target, tmp_path)


@pytest.mark.parametrize("damage", ["cut in the middle", "last bytes cut", "pages overwritten"])
def test_a_truncated_or_damaged_file_is_refused(target, tmp_path, damage):
    path = tmp_path / "bad.parquet"
    pq.write_table(table_of(300), path, row_group_size=100)
    data = bytearray(path.read_bytes())
    if damage == "cut in the middle":
        data = data[:len(data) // 2]
    elif damage == "last bytes cut":
        data = data[:-3]
    else:  # the middle of the row groups, compressed, overwritten with bytes that do not decode
        start = len(data) // 3
        data[start:start + 3000] = np.random.default_rng(2).bytes(3000)
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError, match="bad.parquet (is not a readable Parquet file|cannot be read)"):
        target.import_parquet(path)
    assert_untouched(target, tmp_path)


def test_records_beyond_the_capacity_are_refused_whole(tmp_path):
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp_path / "db", dimension=DIM, max_elements=20))
    db.init()
    pq.write_table(table_of(30), tmp_path / "many.parquet")
    with pytest.raises(ValueError, match="30 records do not fit"):
        db.import_parquet(tmp_path / "many.parquet")
    assert len(db) == 0 and db._highest_id() == 0


def test_a_file_from_elsewhere_with_plain_lists_and_doubles_goes_in(target, tmp_path):
    rows = vectors(30).astype(np.float64)
    table = table_of(vector=pa.array(list(rows), pa.list_(pa.float64())), id=pa.array(np.arange(2, 32)),
                     type=None, gold_price=pa.array([2650.5] * 29 + [None]))
    pq.write_table(table, tmp_path / "other.parquet")
    report = target.import_parquet(tmp_path / "other.parquet")
    assert report.records == 30 and report.ids_kept
    np.testing.assert_array_equal(target.get_vector(31), rows[29].astype(np.float32))
    assert target.get_metadata(2).type == pyqlt.Unknown and target.get_metadata(2).gold_price == 2650.5
    assert target.get_metadata(31).gold_price is None


# --- exports that fail -----------------------------------------------------------------------

def folder_entries(folder):
    return sorted(path.name for path in folder.iterdir())


@pytest.mark.parametrize("where", ["missing folder", "file as folder", "a folder"])
def test_an_export_to_an_unwritable_path_fails_cleanly(source, tmp_path, where):
    (tmp_path / "plain").write_text("x")
    (tmp_path / "dir").mkdir()
    target = {"missing folder": tmp_path / "nowhere" / "out.parquet",
              "file as folder": tmp_path / "plain" / "out.parquet", "a folder": tmp_path / "dir"}[where]
    before = folder_entries(tmp_path)
    with pytest.raises(OSError, match="cannot export to"):
        source.to_parquet(target)
    assert folder_entries(tmp_path) == before and not list((tmp_path / "dir").iterdir())


def test_an_export_to_a_full_disk_leaves_the_previous_file(small_disk, tmp_path):
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp_path / "big", dimension=64, hnsw_m=4,
                                                   hnsw_ef_construction=8))
    db.init()
    db.add_vectors(np.random.default_rng(4).standard_normal((20_000, 64)).astype(np.float32))
    target = small_disk / "out.parquet"
    target.write_bytes(b"the previous export")
    with pytest.raises(OSError):
        db.to_parquet(target)  # 5 MB of random floats do not fit in 4 MB
    assert target.read_bytes() == b"the previous export"
    assert folder_entries(small_disk) == ["out.parquet"]
    db.close()


# --- memory ----------------------------------------------------------------------------------

def test_a_streaming_export_stays_within_a_small_memory_budget(tmp_path):
    """The export holds a batch at a time: what Python, NumPy (tracemalloc) and Arrow (its memory
    pool) allocate at the peak stays a fraction of the data written."""
    count, dimension, budget = 24_000, 256, 5 << 20
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp_path / "db", dimension=dimension, hnsw_m=4,
                                                   hnsw_ef_construction=8))
    db.init()
    db.add_vectors(np.random.default_rng(1).standard_normal((count, dimension)).astype(np.float32))
    db.close()
    script = textwrap.dedent(f"""
        import json, tracemalloc
        import pyarrow as pa
        import pyarrow.parquet
        import pyqlt
        db = pyqlt.open_database({str(tmp_path / "db")!r}, read_only=True)
        # pyarrow imports modules (pandas among them) at its first conversion: one batch of one
        # record first, so that what is measured is the export's own.
        next(iter(db.iter_arrow_batches(batch_size=1)))
        tracemalloc.start()
        written = db.to_parquet({str(tmp_path / "out.parquet")!r}, batch_size=500)
        print(json.dumps([written, tracemalloc.get_traced_memory()[1], pa.default_memory_pool().max_memory()]))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    written, python_peak, arrow_peak = json.loads(done.stdout)
    assert written == count
    assert count * dimension * 4 > 4 * budget  # the vectors alone are 24 MB
    assert python_peak + arrow_peak < budget, (python_peak, arrow_peak)
    assert pq.ParquetFile(tmp_path / "out.parquet").metadata.num_rows == count


# --- the command line ------------------------------------------------------------------------

def run(capsys, *argv):
    code = main([str(arg) for arg in argv])
    out, err = capsys.readouterr()
    return code, out, err


def test_export_and_import_on_the_command_line(source, tmp_path, capsys):
    source.sync()
    out_file = tmp_path / "out.parquet"
    assert run(capsys, "export", "--db", tmp_path / "source", "--format", "parquet", out_file) == \
        (0, f"exported 39 records to {out_file}\n", "")
    code, out, err = run(capsys, "import", out_file, "--db", tmp_path / "copy")
    assert (code, out, err) == (0, f"imported 39 records into {tmp_path / 'copy'} (ids kept)\n", "")
    copy = pyqlt.open_database(tmp_path / "copy")
    assert records_of(copy) == records_of(source) and copy.config().keep_text
    copy.close()
    # A faulty file: one line on standard error, no database created.
    pq.write_table(table_of(vector=None), tmp_path / "bad.parquet")
    code, out, err = run(capsys, "import", tmp_path / "bad.parquet", "--db", tmp_path / "new")
    assert (code, out) == (1, "") and err.startswith("pyqlt import: error: ") and "lacks the column vector" in err
    assert not (tmp_path / "new").exists()


def test_import_on_the_command_line_keeps_texts_only_when_asked(tmp_path, capsys):
    filled_database(tmp_path / "source", count=8).close()
    run(capsys, "export", "--db", tmp_path / "source", "--format", "parquet", tmp_path / "out.parquet")
    plain = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp_path / "plain", dimension=DIM))
    plain.init()
    plain.close()
    code, _, err = run(capsys, "import", tmp_path / "out.parquet", "--db", tmp_path / "plain")
    assert code == 1 and "--keep-text" in err
    code, out, _ = run(capsys, "import", tmp_path / "out.parquet", "--db", tmp_path / "plain", "--keep-text")
    assert code == 0 and out.startswith("imported 8 records")
    with pyqlt.open_database(tmp_path / "plain") as db:
        assert db.get_text(3) == "Gold note 2: the dollar moved."


# --- the README's recipe: an export read by a distributed engine -----------------------------

def readme_recipe():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("## When one machine is not enough", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_recipe_reads_an_export_in_spark_with_pyqlts_answer(tmp_path, monkeypatch, capsys):
    pytest.importorskip("pyspark", reason="PySpark is not installed (pip install pyspark)")
    if shutil.which("java") is None:
        pytest.skip("Spark needs Java 17 or later, which is not installed")
    # Records 2 to 5 lie ever further from record 1, and far nearer than any other.
    rows = np.random.default_rng(5).standard_normal((300, 512)).astype(np.float32)
    rows[1:5] = rows[0] + np.arange(1, 5)[:, None] * 0.1 * rows[5:9]
    with pyqlt.create_ostrand_db(tmp_path / "ostrand.db") as db:
        db.add_vectors(rows, [pyqlt.Metadata(date=f"2025-03-{i % 28 + 1:02d}") for i in range(300)])
    monkeypatch.chdir(tmp_path)
    namespace = {}
    exec(compile(readme_recipe(), "README.md", "exec"), namespace)
    assert namespace["count"] == 300
    assert namespace["nearest"] == namespace["answer"] == [1, 2, 3, 4, 5]
