"""Encoders from Python: a callable turns texts or image paths into vectors, in either build."""
import pathlib
import sys
import threading

import numpy as np
import pytest

import pyqlt

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from pipeline_output import CHARTS, DAYS, REPORTS, write_pipeline_output  # noqa: E402

DIM = 8
TEXT_MESSAGE = "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"


def hashed_vector(text):
    """A deterministic vector per text: equal texts map to equal vectors."""
    rng = np.random.default_rng(abs(hash(text)) % 2**32)
    return rng.normal(size=DIM).astype(np.float32)


@pytest.fixture
def db(tmp_path):
    config = pyqlt.DatabaseConfig()
    config.path = tmp_path / "db"
    config.dimension = DIM
    database = pyqlt.VectorDatabase(config)
    database.init()
    return database


def test_text_entry_points_use_the_callable(db):
    seen = []
    db.set_text_encoder(lambda text: seen.append(text) or hashed_vector(text))
    vid = db.add_text("gold rallies", pyqlt.Journal, "2025-01-15")
    assert np.array_equal(db.get_vector(vid), hashed_vector("gold rallies"))
    assert db.get_metadata(vid).date == "2025-01-15"
    db.add_text("silver slips", pyqlt.Journal, "2025-01-16")
    assert db.search("gold rallies", 1)[0].id == vid
    assert db.query_text("gold rallies", pyqlt.QueryOptions())[0].id == vid
    assert seen == ["gold rallies", "silver slips", "gold rallies", "gold rallies"]


def test_image_callable_gets_the_path_as_str(db, tmp_path):
    paths = []
    db.set_image_encoder(lambda path: paths.append(path) or np.ones(DIM))
    vid = db.add_image(str(tmp_path / "gold_4h.png"))
    assert paths == [str(tmp_path / "gold_4h.png")]
    assert db.get_metadata(vid).asset == "gold_4h"
    assert db.query_image(str(tmp_path / "x.png"))[0].id == vid


@pytest.mark.parametrize("encoder, message", [
    (lambda text: 1 / 0, "Text encoder failed: ZeroDivisionError: division by zero"),
    (lambda text: np.ones(DIM + 1), "Text encoder returned an array of shape (9,), expected (8,)"),
    (lambda text: np.ones((2, DIM)), "Text encoder returned an array of shape (2, 8), expected (8,)"),
    (lambda text: "not numbers", "Text encoder returned str, not an array of numbers"),
    (lambda text: np.ones(DIM) * 1j, "Text encoder returned complex values (dtype('complex128')), not real numbers"),
    (lambda text: np.full(DIM, np.nan), "Vector holds a value that is not finite"),
])
def test_callable_failures_become_the_operations_error(db, encoder, message):
    db.set_text_encoder(encoder)
    with pytest.raises(RuntimeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        db.add_text("anything", pyqlt.Journal, "2025-01-15")
    assert len(db) == 0
    assert db.add_vector(np.ones(DIM, np.float32), pyqlt.Metadata()) == 1


def test_a_journal_that_is_not_utf8_reaches_the_encoder_with_replacement_characters(db, tmp_path):
    texts = []
    db.set_text_encoder(lambda text: texts.append(text) or hashed_vector(text))
    journal = tmp_path / "Journal_2025-01-15.md"
    journal.write_bytes(b"# Gold \xff Journal\n")
    pyqlt.OstrandIngest(db).ingest_journal(str(journal))
    assert texts == ["# Gold \ufffd Journal\n"]


def test_none_restores_the_builds_own_encoder(db):
    db.set_text_encoder(hashed_vector)
    db.set_text_encoder(None)
    if not pyqlt.has_onnx_runtime():
        with pytest.raises(RuntimeError, match=TEXT_MESSAGE.replace("(", r"\(").replace(")", r"\)")):
            db.add_text("gold", pyqlt.Journal, "2025-01-15")


def test_a_non_callable_is_refused(db):
    with pytest.raises(TypeError):
        db.set_text_encoder(42)


def test_threads_encode_side_by_side(db):
    """The lock is released while an entry point runs: two threads each wait for the other
    inside their encoder, which only works when both are inside add_text at once."""
    barrier = threading.Barrier(2, timeout=10)

    def encoder(text):
        barrier.wait()
        return hashed_vector(text)

    db.set_text_encoder(encoder)
    errors = []

    def add(text):
        try:
            db.add_text(text, pyqlt.Journal, "2025-01-15")
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=add, args=(t,)) for t in ("gold", "silver")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and len(db) == 2


@pytest.fixture
def encoded_db(db):
    db.set_text_encoder(hashed_vector)
    db.set_image_encoder(hashed_vector)
    return db


def run(db, output, ingest=None, **settings):
    config = pyqlt.IngestConfig()
    config.ostrand_output = output
    for name, value in settings.items():
        setattr(config, name, value)
    ingest = ingest or pyqlt.OstrandIngest(db)
    return ingest.ingest(config)


def test_ingest_stores_every_kind_of_file(encoded_db, tmp_path):
    write_pipeline_output(tmp_path / "out")
    stats = run(encoded_db, tmp_path / "out")
    assert (stats.journals_added, stats.charts_added, stats.reports_added, stats.errors) == (
        len(DAYS), len(CHARTS), len(REPORTS), 0)
    journals = encoded_db.find_by_type(pyqlt.Journal)
    assert sorted(m.date for m in journals) == [day[0] for day in DAYS]
    assert all(m.gold_price for m in journals)
    charts = encoded_db.find_by_type(pyqlt.Chart)
    assert sorted(m.asset for m in charts) == sorted(name[:-4] for name in CHARTS)


def test_skip_unchanged_consults_the_stored_records(encoded_db, tmp_path):
    out = tmp_path / "out"
    write_pipeline_output(out)
    first = run(encoded_db, out, skip_unchanged=True)
    total = len(DAYS) + len(CHARTS) + len(REPORTS)
    assert first.errors == 0 and len(encoded_db) == total

    # A new ingest object, as a pipeline run on the next day has: nothing is stored twice.
    again = run(encoded_db, out, skip_unchanged=True)
    assert (again.skipped, again.journals_added, again.charts_added, again.reports_added) == (total, 0, 0, 0)
    assert len(encoded_db) == total

    # A changed journal replaces its record; everything else stays.
    journal = next(out.glob("*Journal*.md"))
    old = encoded_db.find_by_source_file(str(journal))
    journal.write_text(journal.read_text() + "\nLate note: gold closed higher.\n")
    changed = run(encoded_db, out, skip_unchanged=True)
    assert (changed.journals_added, changed.skipped) == (1, total - 1)
    new = encoded_db.find_by_source_file(str(journal))
    assert len(new) == 1 and new[0].id != old[0].id
    assert len(encoded_db) == total


def test_skip_unchanged_replaces_charts_stored_without_a_hash(encoded_db, tmp_path):
    out = tmp_path / "out"
    write_pipeline_output(out)
    run(encoded_db, out)  # the default run stores charts without a content hash
    total = len(DAYS) + len(CHARTS) + len(REPORTS)
    stats = run(encoded_db, out, skip_unchanged=True)
    assert (stats.charts_added, stats.skipped) == (len(CHARTS), total - len(CHARTS))
    assert len(encoded_db) == total
    # The replacements carry a hash, so the next run skips them.
    assert run(encoded_db, out, skip_unchanged=True).skipped == total


def test_progress_hears_of_every_file_and_can_stop_the_run(encoded_db, tmp_path):
    out = tmp_path / "out"
    write_pipeline_output(out)
    total = len(DAYS) + len(CHARTS) + len(REPORTS)
    calls = []
    config = pyqlt.IngestConfig()
    config.ostrand_output = out
    pyqlt.OstrandIngest(encoded_db).ingest(config, progress=lambda done, of: calls.append((done, of)))
    assert calls == [(i, total) for i in range(1, total + 1)]

    def stop(done, of):
        raise KeyboardInterrupt

    ingest = pyqlt.OstrandIngest(encoded_db)
    with pytest.raises(KeyboardInterrupt):
        ingest.ingest(config, progress=stop)
    assert len(encoded_db) == total + 1
