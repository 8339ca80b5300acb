import gc
import json

import numpy as np
import pytest

import pyqlt
from conftest import DIM, database, metadata, unit


def reopen(path):
    gc.collect()
    return pyqlt.open_database(str(path))


# --- lifecycle -------------------------------------------------------------------------------

def test_create_lays_out_directory_and_files_appear_when_first_needed(tmp_path):
    path = tmp_path / "new" / "db"
    db = pyqlt.create_ostrand_db(str(path))
    assert db.is_ready
    assert (path / "models").is_dir() and (path / "vectors.bin").is_file()
    assert (path / "config.json").read_text() == (
        '{\n  "dimension": 512,\n  "hnsw_m": 16,\n  "metric": 0,\n  "version": 1\n}')
    assert not (path / "metadata.jsonl").exists() and not (path / "index.hnsw").exists()

    assert db.add_vector(np.zeros(512, dtype=np.float32), pyqlt.Metadata()) == 1
    assert (path / "metadata.jsonl").exists() and not (path / "index.hnsw").exists()
    db.sync()
    assert (path / "index.hnsw").exists()
    db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata())
    del db
    gc.collect()
    assert len(pyqlt.open_database(str(path))) == 2


def test_constructed_database_is_not_ready_and_touches_no_file(small_config):
    db = pyqlt.VectorDatabase(small_config)
    assert not db.is_ready
    del db
    gc.collect()
    assert not small_config.path.exists()


@pytest.mark.parametrize("call", [
    lambda db: db.add_vector(unit(0), pyqlt.Metadata()),
    lambda db: db.query_vector(unit(0)),
    lambda db: db.add_vectors([unit(0)]),
    lambda db: db.query_vectors(unit(0)),
    lambda db: db.get_vector(1),
    lambda db: db.get_metadata(1),
    lambda db: db.find_by_date("2025-01-01"),
    lambda db: db.find_by_type(pyqlt.Journal),
    lambda db: db.find_by_asset("gold"),
    lambda db: db.remove(1),
    lambda db: db.remove_by_date("2025-01-01"),
    lambda db: len(db),
    lambda db: db.size(),
    lambda db: db.count_by_type(pyqlt.Chart),
    lambda db: db.all_dates(),
    lambda db: db.stats(),
    lambda db: db.optimize(),
    lambda db: db.sync(),
    lambda db: db.compact(),
    lambda db: db.export_training_data("out.jsonl"),
])
def test_every_operation_on_a_database_not_ready_raises(small_config, call):
    db = pyqlt.VectorDatabase(small_config)
    with pytest.raises(RuntimeError, match="Database not initialized"):
        call(db)
    assert not small_config.path.exists()


def test_second_init_is_refused_and_loses_nothing(db, small_config):
    db.add_vector(unit(1), metadata("2025-01-01"))
    with pytest.raises(RuntimeError, match="already initialized"):
        db.init()
    assert len(db) == 1 and db.get_metadata(1).date == "2025-01-01"


def test_open_database_errors_and_defaults(tmp_path):
    with pytest.raises(RuntimeError, match="^Database not found at path$"):
        pyqlt.open_database(str(tmp_path))
    (tmp_path / "config.json").write_text("{}")
    db = pyqlt.open_database(str(tmp_path))
    assert (db.config().dimension, db.config().metric, db.config().hnsw_m) == (512, pyqlt.Cosine, 16)


def test_open_database_reads_only_its_three_settings(tmp_path):
    (tmp_path / "config.json").write_text(
        '{"dimension": 384, "hnsw_ef_search": 200, "metric": 1, "hnsw_m": 8}\r\n')
    config = pyqlt.open_database(str(tmp_path)).config()
    assert (config.dimension, config.metric, config.hnsw_m, config.hnsw_ef_search) == (
        384, pyqlt.L2, 8, 50)


@pytest.mark.parametrize("open_again", [
    lambda path: pyqlt.open_database(str(path)),
    lambda path: database(path, DIM),  # a configuration of the default capacity
    lambda path: database(path, DIM, max_elements=100),
], ids=["open_database", "default config", "other config"])
def test_a_reopened_database_reports_the_capacity_its_graph_enforces(tmp_path, open_again):
    path = tmp_path / "db"
    with database(path, DIM, max_elements=2) as db:
        db.add_vectors(np.stack([unit(0), unit(1)]))
    config_file = (path / "config.json").read_bytes()
    db = open_again(path)
    assert db.config().max_elements == 2
    with pytest.raises(RuntimeError, match="^Index capacity reached$"):
        db.add_vector(unit(2), pyqlt.Metadata())
    assert (path / "config.json").read_bytes() == config_file


@pytest.mark.parametrize("text", ["{not json", "[1, 2]", '{"dimension": "big"}'])
def test_malformed_config_raises_the_json_readers_error(tmp_path, text):
    (tmp_path / "config.json").write_text(text)
    with pytest.raises(RuntimeError):
        pyqlt.open_database(str(tmp_path))


def test_config_is_live_and_keeps_the_database_alive(db):
    config = db.config()
    config.dimension = 4
    with pytest.raises(RuntimeError, match="^Dimension mismatch$"):
        db.add_vector(unit(0), pyqlt.Metadata())
    del db
    gc.collect()
    assert config.dimension == 4


# --- adding and querying ---------------------------------------------------------------------

def test_ids_count_from_one_and_caller_id_is_ignored(db):
    m = metadata("2025-01-15", pyqlt.Journal)
    m.id = 99
    assert db.add_vector(unit(0), m) == 1
    assert db.get_metadata(1).id == 1
    assert db.add_vector([0.5] * DIM, pyqlt.Metadata()) == 2
    np.testing.assert_array_equal(db.get_vector(2), np.full(DIM, 0.5, dtype=np.float32))
    vector = db.get_vector(1)
    assert vector.dtype == np.float32 and vector.shape == (DIM,)


def test_failed_add_consumes_its_id(db):
    db.add_vector(unit(0), pyqlt.Metadata())
    with pytest.raises(RuntimeError, match="^Dimension mismatch$"):
        db.add_vector(np.zeros(DIM + 1, dtype=np.float32), pyqlt.Metadata())
    assert db.add_vector(unit(1), pyqlt.Metadata()) == 2


@pytest.mark.parametrize("bad", [np.zeros((2, 4), dtype=np.float32), np.float32(1.0)])
def test_arrays_must_be_one_dimensional(db, bad):
    with pytest.raises(RuntimeError, match="^Expected 1D array$"):
        db.add_vector(bad, pyqlt.Metadata())
    with pytest.raises(RuntimeError, match="^Expected 1D array$"):
        db.query_vector(bad)


def test_strided_and_other_dtype_arrays_are_read_in_logical_order(db):
    base = np.arange(2 * DIM, dtype=np.float64)
    db.add_vector(base[::2], pyqlt.Metadata())
    db.add_vector(np.arange(DIM, dtype=np.float32)[::-1], pyqlt.Metadata())
    np.testing.assert_array_equal(db.get_vector(1), base[::2].astype(np.float32))
    np.testing.assert_array_equal(db.get_vector(2), np.arange(DIM, dtype=np.float32)[::-1])


def test_wrong_types_raise_type_error(db):
    with pytest.raises(TypeError):
        db.add_vector("not a vector", pyqlt.Metadata())
    with pytest.raises(TypeError):
        db.get_vector(-1)


def test_query_dimension_checked_even_when_empty(db):
    with pytest.raises(RuntimeError, match="^Query dimension mismatch$"):
        db.query_vector(np.zeros(DIM + 2, dtype=np.float32))
    assert db.query_vector(unit(0)) == []


def fill_journal(db):
    """Adds eight vectors spread over dates, types, assets and biases."""
    rows = [
        ("2025-01-09", pyqlt.Journal, "gold", "BULLISH"),
        ("2025-01-10", pyqlt.Chart, "gold", "BEARISH"),
        ("2025-01-10", pyqlt.Journal, "silver", "BULLISH"),
        ("2025-01-05", pyqlt.Chart, "silver", "NEUTRAL"),
        ("2025-01-15", pyqlt.Journal, "gold", "BULLISH"),
        ("2025-01-15", pyqlt.Chart, "gold", "BULLISH"),
        ("2025-02-01", pyqlt.WeeklyRundown, "dxy", "BEARISH"),
        ("", pyqlt.Unknown, "", ""),
    ]
    rng = np.random.default_rng(5)
    for date, type_, asset, bias in rows:
        vector = unit(0) + rng.normal(0, 0.05, DIM).astype(np.float32)
        db.add_vector(vector, metadata(date, type_, asset, bias))
    return db


@pytest.fixture
def journal_db(db):
    return fill_journal(db)


def new_db(config):
    """A database owned by the test alone, so deleting it really closes it."""
    database = pyqlt.VectorDatabase(config)
    database.init()
    return database


def query(db, k=10, **options):
    o = pyqlt.QueryOptions()
    o.k = k
    for name, value in options.items():
        setattr(o, name, value)
    return db.query_vector(unit(0), o)


def test_query_returns_nearest_first_with_metadata(journal_db):
    results = query(journal_db)
    assert len(results) == 8
    assert [r.distance for r in results] == sorted(r.distance for r in results)
    for r in results:
        assert r.score == pytest.approx(1 - r.distance)
        assert r.metadata.id == r.id
    assert repr(results[0]).startswith(f"<QueryResult id={results[0].id} score=")
    assert query(journal_db, k=0) == []
    assert len(query(journal_db, k=3)) == 3


@pytest.mark.parametrize("options, expected_ids", [
    (dict(type_filter=pyqlt.Chart), {2, 4, 6}),
    (dict(date_filter="2025-01-10"), {2, 3}),
    (dict(asset_filter="gold"), {1, 2, 5, 6}),
    (dict(asset_filter="gold", type_filter=pyqlt.Journal), {1, 5}),
    (dict(date_from="2025-01-10"), {2, 3, 5, 6, 7}),
    (dict(date_to="2025-01"), {8}),
    (dict(date_to="2025-01-09"), {1, 4, 8}),
    (dict(bias_filter="BULLISH"), {1, 3, 5, 6}),
    (dict(include_metadata=False, bias_filter="BULLISH"), set(range(1, 9))),
])
def test_query_filters(journal_db, options, expected_ids):
    results = query(journal_db, **options)
    assert {r.id for r in results} == expected_ids
    if options.get("include_metadata", True):
        assert all(r.metadata is not None for r in results)
    else:
        assert all(r.metadata is None for r in results)


def test_deduplicate_by_date_keeps_the_nearest_of_each_date(journal_db):
    plain = query(journal_db)
    deduplicated = query(journal_db, deduplicate_by_date=True)
    dates = [r.metadata.date for r in deduplicated]
    assert len(dates) == len(set(dates)) == 6
    first_of_date = {}
    for r in plain:
        first_of_date.setdefault(r.metadata.date, r.id)
    assert {r.id for r in deduplicated} == set(first_of_date.values())
    assert len(query(journal_db, include_metadata=False, deduplicate_by_date=True)) == 8


def test_ef_search_option_does_not_break_queries(journal_db):
    assert len(query(journal_db, ef_search=200)) == 8
    assert len(query(journal_db, ef_search=0)) == 8


# --- lookups, removal, maintenance -----------------------------------------------------------

def test_scans_and_dates(journal_db):
    assert {m.id for m in journal_db.find_by_date("2025-01-15")} == {5, 6}
    assert journal_db.find_by_date("2025-1-15") == [] and journal_db.find_by_date("2025-01-15 ") == []
    assert {m.id for m in journal_db.find_by_asset("silver")} == {3, 4}
    assert {m.id for m in journal_db.find_by_type(pyqlt.Chart)} == {2, 4, 6}
    assert journal_db.count_by_type(pyqlt.Chart) == 3
    assert journal_db.count_by_type(pyqlt.PreMarket) == 0
    assert journal_db.all_dates() == ["2025-01-05", "2025-01-09", "2025-01-10", "2025-01-15",
                                      "2025-02-01"]
    stats = journal_db.stats()
    assert (stats.total_vectors, stats.dimension, stats.index_type) == (8, DIM, "HNSW")
    assert stats.memory_usage_bytes == stats.index_size_bytes + DIM * 8 * 4
    assert repr(stats) == f"<IndexStats vectors=8 dim={DIM} memory=0MB>"


def test_remove_and_remove_by_date(journal_db):
    with pytest.raises(RuntimeError, match="^Vector ID not found$"):
        journal_db.remove(42)
    assert len(journal_db) == journal_db.size() == 8
    journal_db.remove(1)
    assert len(journal_db) == 7
    assert journal_db.get_vector(1) is None and journal_db.get_metadata(1) is None
    assert all(r.id != 1 for r in query(journal_db))
    assert journal_db.remove_by_date("2025-01-10") == 2
    assert journal_db.remove_by_date("2025-01-10") == 0
    assert journal_db.remove_by_date("1999-01-01") == 0
    assert len(journal_db) == 5


def test_sync_rewrites_metadata_without_removed_records(journal_db, small_config):
    journal_db.remove(3)
    journal_db.optimize()
    journal_db.compact()
    journal_db.sync()
    lines = (small_config.path / "metadata.jsonl").read_text().splitlines()
    ids = sorted(json.loads(line)["id"] for line in lines)
    assert ids == [1, 2, 4, 5, 6, 7, 8]


def test_reopen_gives_same_results_and_next_id_above_every_used_id(small_config):
    journal_db = fill_journal(new_db(small_config))
    journal_db.remove(2)
    before = [(r.id, r.distance) for r in query(journal_db)]
    journal_db.sync()
    del journal_db
    db = reopen(small_config.path)
    assert [(r.id, r.distance) for r in query(db)] == before
    assert db.get_vector(2) is None
    # Seven records remain; "records + 1" would hand out id 8, which is still live.
    assert db.add_vector(unit(3), pyqlt.Metadata()) == 9


def test_failed_sync_keeps_the_previous_index(journal_db, small_config):
    journal_db.sync()
    index = small_config.path / "index.hnsw"
    saved = index.read_bytes()
    (small_config.path / "index.hnsw.tmp").mkdir()
    journal_db.add_vector(unit(2), pyqlt.Metadata())
    with pytest.raises(RuntimeError, match="Failed to open file for writing"):
        journal_db.sync()
    assert index.read_bytes() == saved


def test_add_with_invalid_utf8_rolls_back_every_store(small_config):
    db = new_db(small_config)
    db.add_vector(unit(0), metadata("2025-01-01"))
    bad = pyqlt.Metadata()
    bad.asset = b"gold\xff"
    with pytest.raises(RuntimeError, match="UTF-8"):
        db.add_vector(unit(1), bad)
    assert len(db) == 1 and db.get_metadata(2) is None and db.get_vector(2) is None
    assert db.add_vector(unit(2), pyqlt.Metadata()) == 3
    db.sync()
    del db
    assert len(reopen(small_config.path)) == 2


def test_second_writer_on_an_open_database_is_refused(db, small_config):
    with pytest.raises(RuntimeError, match="vectors.bin"):
        pyqlt.open_database(str(small_config.path))
    assert db.is_ready


# --- export ----------------------------------------------------------------------------------

def test_export_training_data(db, tmp_path):
    out = tmp_path / "train.jsonl"
    db.export_training_data(str(out))
    assert out.read_bytes() == b""
    m = metadata("2024-01-15", pyqlt.Journal, bias="BULLISH", gold_price=2345.6)
    m.source_file = "out/Journal_2024-01-15.md"
    db.add_vector(unit(0), m)
    db.add_vector(unit(1), metadata(type=pyqlt.DocumentType(9)))
    db.export_training_data(str(out))
    lines = out.read_text().splitlines()
    assert len(lines) == 2
    by_id = {json.loads(line)["id"]: line for line in lines}
    assert by_id[1] == ('{"asset":"","bias":"BULLISH","date":"2024-01-15",'
                        '"gold_price":2345.60009765625,"id":1,'
                        '"source":"out/Journal_2024-01-15.md","type":"journal"}')
    assert list(json.loads(by_id[2])) == ["asset", "bias", "date", "id", "source", "type"]
    assert json.loads(by_id[2])["type"] == "yearly_report"


def test_export_to_missing_folder_fails_and_leaves_nothing(db, tmp_path):
    target = tmp_path / "missing" / "train.jsonl"
    with pytest.raises(RuntimeError, match="^Failed to create output file$"):
        db.export_training_data(str(target))
    assert not target.parent.exists()


# --- text and image entry points -------------------------------------------------------------

TEXT_ADD = "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"
IMAGE_ADD = "Image encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"
TEXT_QUERY = "Text query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"
IMAGE_QUERY = "Image query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"


@pytest.mark.parametrize("call, message", [
    (lambda db: db.add_text("", pyqlt.Metadata()), TEXT_ADD),
    (lambda db: db.add_text("gold rallies", pyqlt.Journal, "2025-01-15"), TEXT_ADD),
    (lambda db: db.add_image("/no/such/chart.png", pyqlt.Metadata()), IMAGE_ADD),
    (lambda db: db.add_image("/no/such/chart.png"), IMAGE_ADD),
    (lambda db: db.query_text("gold"), TEXT_QUERY),
    (lambda db: db.search("gold", 3), TEXT_QUERY),
    (lambda db: db.search("gold"), TEXT_QUERY),
    (lambda db: db.query_image("chart.png"), IMAGE_QUERY),
])
def test_embedding_entry_points_fail_without_runtime_and_consume_no_id(db, call, message):
    with pytest.raises(RuntimeError) as raised:
        call(db)
    assert str(raised.value) == message
    assert len(db) == 0
    assert db.add_vector(unit(0), pyqlt.Metadata()) == 1


def test_module_functions():
    assert pyqlt.has_llm_support() is False
    assert pyqlt.create_ostrand_db.__doc__.strip().endswith("Create a new database optimized for Ostrand")
    assert pyqlt.open_database.__doc__.strip().endswith("Open an existing database")
    assert pyqlt.has_llm_support.__doc__.strip().endswith(
        "Check if LLM support (llama.cpp) is compiled in")
