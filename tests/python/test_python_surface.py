"""What Python users expect around the documented API: close() and with, keyword
construction, path-like arguments, pickling, copying and equality of records."""

import copy
import json
import os
import pathlib
import pickle

import numpy as np
import pytest

import pyqlt
from conftest import DIM, unit

CLOSED = "Database is closed"


# --- close() and with ------------------------------------------------------------------------

def test_with_block_syncs_and_releases_the_directory(tmp_path):
    path = tmp_path / "db"
    with pyqlt.create_ostrand_db(path) as db:
        assert db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata(asset="gold")) == 1
    assert db.is_closed and not db.is_ready
    assert (path / "index.hnsw").exists()
    with pyqlt.open_database(path) as again:
        assert len(again) == 1 and again.get_metadata(1).asset == "gold"


def test_close_releases_the_lock_so_another_object_opens_the_directory(db, small_config):
    db.add_vector(unit(1), pyqlt.Metadata())
    db.close()
    db.close()  # closing again does nothing
    reopened = pyqlt.open_database(small_config.path)
    assert len(reopened) == 1
    reopened.close()


@pytest.mark.parametrize("call", [
    lambda db: len(db),
    lambda db: db.size(),
    lambda db: db.add_vector(unit(0), pyqlt.Metadata()),
    lambda db: db.query_vector(unit(0)),
    lambda db: db.add_vectors([unit(0)]),
    lambda db: db.query_vectors(unit(0)),
    lambda db: db.get_vector(1),
    lambda db: db.get_metadata(1),
    lambda db: db.find_by_date("2025-01-01"),
    lambda db: db.remove(1),
    lambda db: db.remove_by_date("2025-01-01"),
    lambda db: db.all_dates(),
    lambda db: db.stats(),
    lambda db: db.optimize(),
    lambda db: db.sync(),
    lambda db: db.compact(),
    lambda db: db.init(),
    lambda db: db.export_training_data("out.jsonl"),
    lambda db: db.__enter__(),
], ids=lambda call: "")
def test_every_call_after_close_raises(db, call):
    db.close()
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        call(db)


def test_ingest_on_a_closed_database_counts_each_file_as_an_error(db, tmp_path):
    (tmp_path / "Journal_2025-01-02.md").write_text("# Gold\n")
    ingest = pyqlt.OstrandIngest(db)
    db.close()
    stats = ingest.ingest(pyqlt.IngestConfig(ostrand_output=tmp_path))
    assert stats.errors == 1 and stats.journals_added == 0


def test_second_open_keeps_its_message_and_explains_the_cause(db, small_config):
    with pytest.raises(RuntimeError) as raised:
        pyqlt.open_database(small_config.path)
    assert str(raised.value) == "Failed to open file: " + str(small_config.path / "vectors.bin")
    cause = raised.value.__cause__
    assert isinstance(cause, RuntimeError)
    assert str(cause).startswith(
        "another database object holds the directory " + str(small_config.path))
    assert db.is_ready


@pytest.mark.parametrize("open_again", [
    lambda config: pyqlt.open_database(config.path),
    lambda config: pyqlt.VectorDatabase(config).init(),
])
def test_a_held_directory_raises_database_locked_error(db, small_config, open_again):
    assert issubclass(pyqlt.DatabaseLockedError, RuntimeError)
    with pytest.raises(pyqlt.DatabaseLockedError):
        open_again(small_config)


def test_other_open_failures_carry_no_such_cause(tmp_path):
    (tmp_path / "config.json").write_text("{}")
    (tmp_path / "vectors.bin").write_bytes(b"short")
    with pytest.raises(RuntimeError, match="^Vectors file too small$") as raised:
        pyqlt.open_database(tmp_path)
    assert raised.value.__cause__ is None


def test_a_failed_init_holding_the_vector_file_blames_no_other_object(db, small_config):
    db.close()
    (small_config.path / "metadata.jsonl").mkdir()
    failing = pyqlt.VectorDatabase(small_config)
    with pytest.raises(RuntimeError, match="^Failed to read metadata file$") as raised:
        failing.init()
    assert raised.value.__cause__ is None


def test_with_on_a_database_never_initialised_raises(small_config):
    with pytest.raises(RuntimeError, match="^Database not initialized$"):
        with pyqlt.VectorDatabase(small_config):
            pass


# --- keyword construction --------------------------------------------------------------------

@pytest.mark.parametrize("cls, fields", [
    (pyqlt.Metadata, dict(id=4, type=pyqlt.Chart, date="2025-01-15", source_file="a.png",
                          asset="gold", bias="BULLISH", gold_price=2650.5, yield_10y=None)),
    (pyqlt.QueryOptions, dict(k=5, type_filter=pyqlt.Chart, date_from="2025-01-01",
                              include_metadata=False)),
    (pyqlt.DatabaseConfig, dict(path=pathlib.Path("db"), dimension=8, metric=pyqlt.L2,
                                hnsw_m=8, memory_only=True)),
    (pyqlt.IngestConfig, dict(ostrand_output="out", include_charts=False, since_date="2025-01-01")),
    (pyqlt.BM25Config, dict(k1=2.0, b=0.5, use_stemming=False)),
    (pyqlt.HybridSearchConfig, dict(vector_weight=0.5, fusion=pyqlt.Borda, rrf_k=10)),
])
def test_keyword_construction_equals_assignment_after_construction(cls, fields):
    built = cls(**fields)
    assigned = cls()
    for name, value in fields.items():
        setattr(assigned, name, value)
    for name in fields:
        assert getattr(built, name) == getattr(assigned, name)
    if hasattr(cls, "__getstate__"):
        assert built == assigned


@pytest.mark.parametrize("call, error", [
    (lambda: pyqlt.QueryOptions(kk=5), "QueryOptions() got an unexpected keyword argument 'kk'"),
    (lambda: pyqlt.Metadata(__class__=int), "unexpected keyword argument '__class__'"),
    (lambda: pyqlt.QueryOptions(k=-1), None),
    (lambda: pyqlt.Metadata(gold_price="high"), None),
    (lambda: pyqlt.QueryOptions(5), None),
])
def test_keyword_construction_refuses_what_assignment_refuses(call, error):
    with pytest.raises(TypeError) as raised:
        call()
    if error:
        assert error in str(raised.value)


# --- path-like arguments ---------------------------------------------------------------------

def test_every_path_argument_takes_a_path_like_object(tmp_path):
    class Location(os.PathLike):
        def __init__(self, path):
            self.path = path

        def __fspath__(self):
            return str(self.path)

    with pyqlt.create_ostrand_db(Location(tmp_path / "db")) as db:
        db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata(asset="gold"))
        db.export_training_data(tmp_path / "export.jsonl")
        assert json.loads((tmp_path / "export.jsonl").read_text())["asset"] == "gold"
        with pytest.raises(RuntimeError, match="^Image encoding requires ONNX Runtime"):
            db.add_image(tmp_path / "chart.png")
        with pytest.raises(RuntimeError, match="^Failed to open journal file$"):
            pyqlt.OstrandIngest(db).ingest_journal(tmp_path / "missing.md")
    assert len(pyqlt.open_database(tmp_path / "db")) == 1


# --- pickling, copying and equality ----------------------------------------------------------

def stored_record_with_hidden_fields(tmp_path):
    """A Metadata read back from a database whose stored line carries a content hash and
    timestamps, which have no Python attribute."""
    path = tmp_path / "hidden"
    with pyqlt.create_ostrand_db(path) as db:
        db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata(asset="gold"))
    line = json.loads((path / "metadata.jsonl").read_text())
    line.update(content_hash="ab12", created_at=5, updated_at=6)
    (path / "metadata.jsonl").write_text(json.dumps(line, sort_keys=True) + "\n")
    with pyqlt.open_database(path) as db:
        return db.get_metadata(1), db.query_vector(np.ones(512, dtype=np.float32))[0]


@pytest.mark.parametrize("round_trip", [
    lambda record: pickle.loads(pickle.dumps(record)),
    lambda record: pickle.loads(pickle.dumps(record, protocol=2)),
    copy.copy,
    copy.deepcopy,
], ids=["pickle", "pickle2", "copy", "deepcopy"])
def test_records_survive_pickle_and_copy_whole(tmp_path, round_trip):
    metadata, result = stored_record_with_hidden_fields(tmp_path)
    db = pyqlt.create_ostrand_db(tmp_path / "db")
    ingest = pyqlt.OstrandIngest(db)
    records = [
        metadata, result,
        pyqlt.QueryOptions(k=3, type_filter=pyqlt.Journal, bias_filter="BULLISH"),
        pyqlt.DatabaseConfig(path=tmp_path, dimension=DIM, metric=pyqlt.DotProduct,
                             neighbor_selection=pyqlt.Diverse, quantized_search=True),
        ingest.last_stats(), db.stats(),
        pyqlt.BM25Config(k1=1.5), pyqlt.BM25Result(), pyqlt.HybridSearchConfig(rrf_k=7),
        pyqlt.HybridResult(),
    ]
    for record in records:
        twin = round_trip(record)
        assert type(twin) is type(record) and twin is not record
        assert twin == record
    # The invisible fields travel too: the copy differs from a record with only the visible ones.
    visible = pyqlt.Metadata(**{name: getattr(metadata, name) for name in (
        "id", "type", "date", "source_file", "asset", "bias", "gold_price", "silver_price",
        "gsr", "dxy", "vix", "yield_10y")})
    assert round_trip(metadata) != visible
    assert round_trip(result).metadata == metadata


def test_equality_compares_values_and_types():
    assert pyqlt.Metadata(asset="gold") == pyqlt.Metadata(asset="gold")
    assert pyqlt.Metadata(asset="gold") != pyqlt.Metadata(asset="silver")
    assert pyqlt.Metadata() != pyqlt.QueryOptions()
    assert pyqlt.Metadata() != "Metadata"
    with pytest.raises(TypeError):
        hash(pyqlt.Metadata())


def test_file_names_that_are_not_utf8_survive_pickling(tmp_path):
    stats = pyqlt.IngestStats.__new__(pyqlt.IngestStats)
    stats.__setstate__((1, 2, 3, 4, 1, [b"\xff.md: Failed to open journal file"]))
    twin = pickle.loads(pickle.dumps(stats))
    assert twin == stats and twin.error_messages == ["\udcff.md: Failed to open journal file"]


def test_a_malformed_pickled_state_is_refused():
    with pytest.raises(RuntimeError, match="Invalid pickled state"):
        pyqlt.Metadata.__new__(pyqlt.Metadata).__setstate__((1, 2))


@pytest.mark.parametrize("members, selection", [(13, pyqlt.Nearest), (14, pyqlt.Diverse)])
def test_a_database_config_pickled_by_an_earlier_version_keeps_defaults_for_later_members(members, selection):
    state = pyqlt.DatabaseConfig(dimension=8, neighbor_selection=pyqlt.Diverse, quantized_search=True).__getstate__()
    config = pyqlt.DatabaseConfig.__new__(pyqlt.DatabaseConfig)
    config.__setstate__(state[:members])
    assert config.dimension == 8 and config.neighbor_selection == selection and not config.quantized_search
    with pytest.raises(RuntimeError, match="Invalid pickled state"):
        pyqlt.DatabaseConfig.__new__(pyqlt.DatabaseConfig).__setstate__(state[:12])
