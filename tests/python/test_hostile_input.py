"""Inputs that must be refused with a clear error, and files that must survive a damaged
neighbour: NUL bytes in paths, lengths and counts beyond their types, a zero dimension, a
config.json in another encoding, unreadable metadata lines, values whose distances are not
numbers, complex arrays; and threads side by side."""
import os
import re
import threading
import warnings

import numpy as np
import pytest

import pyqlt
from conftest import DIM, metadata, unit


@pytest.mark.parametrize("call", [
    lambda db, p: db.export_training_data(p),
    lambda db, p: pyqlt.create_ostrand_db(p),
    lambda db, p: pyqlt.open_database(p),
    lambda db, p: pyqlt.BM25Engine().save(p),
], ids=["export", "create", "open", "bm25-save"])
def test_paths_with_a_nul_byte_are_refused_and_create_nothing(db, tmp_path, call):
    # Path arguments are converted as os.fspath does, which refuses a NUL byte (TypeError);
    # a NUL that reaches the core is refused there (RuntimeError).
    with pytest.raises((RuntimeError, TypeError), match="NUL byte|incompatible function arguments"):
        call(db, str(tmp_path / "cut\0off"))
    assert not (tmp_path / "cut").exists()


def test_an_array_longer_than_32_bits_can_count_is_refused(db, tmp_path):
    # A sparse file: the pages are never touched, the length alone must be refused.
    huge = np.memmap(tmp_path / "huge", dtype=np.float32, mode="w+", shape=(2**32 + DIM,))
    with pytest.raises(RuntimeError, match="Array too long"):
        db.add_vector(huge, metadata())
    assert len(db) == 0


def test_k_near_two_to_the_64_returns_every_match(db):
    for i in range(5):
        db.add_vector(unit(i), metadata(type=pyqlt.Chart))
    options = pyqlt.QueryOptions()
    options.k = 2**63 + 1  # twice this wraps to 2
    options.type_filter = pyqlt.Chart
    assert len(db.query_vector(unit(0), options)) == 5


def with_value(value):
    vector = unit(0)
    vector[3] = value
    return vector


# Each call with the vector as its only vector (Vector, Query) or as the second of a batch.
VECTOR_CALLS = {
    "Vector": lambda db, v: db.add_vector(v, metadata()),
    "Vector 1": lambda db, v: db.add_vectors(np.stack([unit(1), v])),
    "Query": lambda db, v: db.query_vector(v),
    "Query 1": lambda db, v: db.query_vectors(np.stack([unit(1), v])),
}


@pytest.mark.parametrize("value, reason", [
    (np.nan, "holds a value that is not finite"),
    (np.inf, "holds a value that is not finite"),
    (-np.inf, "holds a value that is not finite"),
    # Finite, but products of such values overflow: NaN cosine and dot-product distances.
    (3e38, "has a norm above 2^62 (about 4.6e18), where distances overflow"),
    (-(2.0**62) * 1.001, "has a norm above 2^62 (about 4.6e18), where distances overflow"),
])
@pytest.mark.parametrize("subject", VECTOR_CALLS)
def test_vectors_without_finite_distances_are_refused_and_change_nothing(db, subject, value, reason):
    db.add_vector(unit(0), metadata())
    with pytest.raises(RuntimeError, match="^" + re.escape(f"{subject} {reason}") + "$"):
        VECTOR_CALLS[subject](db, with_value(value))
    assert len(db) == 1
    assert db.add_vector(unit(1), metadata()) == 2  # no id was used up


@pytest.mark.parametrize("metric", [pyqlt.Cosine, pyqlt.L2, pyqlt.DotProduct])
def test_the_largest_vectors_accepted_have_finite_distances(small_config, metric):
    small_config.metric = metric
    db = pyqlt.VectorDatabase(small_config)
    db.init()
    largest = [2.0**62 * unit(0), -(2.0**62) * unit(0), 2.0**62 * unit(1), unit(2)]
    db.add_vectors(np.stack(largest))
    for query in largest:
        hits = db.query_vector(query)
        assert len(hits) == 4 and all(np.isfinite([h.distance for h in hits] + [h.score for h in hits]))


@pytest.mark.parametrize("make", [
    lambda v: v.astype(np.complex64),
    lambda v: v + 1j,
    lambda v: [np.complex64(x) for x in v],
], ids=["complex64", "complex128", "list of complex scalars"])
@pytest.mark.parametrize("subject", VECTOR_CALLS)
def test_complex_values_are_refused_as_numpy_casting_refuses_them(db, subject, make):
    # Converting would keep only the real parts; NumPy's same-kind casting raises TypeError.
    with pytest.raises(TypeError, match=r"^Cannot cast array data from dtype\('complex(64|128)'\) to "
                                         r"dtype\('float32'\): the imaginary parts would be lost$"):
        VECTOR_CALLS[subject](db, make(unit(0)))
    assert len(db) == 0


def test_dimension_zero_is_refused_at_creation(small_config):
    small_config.dimension = 0
    db = pyqlt.VectorDatabase(small_config)
    with pytest.raises(RuntimeError, match="Dimension must be at least 1"):
        db.init()
    assert not db.is_ready
    assert not small_config.path.exists()


def test_config_json_in_another_encoding_gives_a_message(db, small_config):
    del db
    (small_config.path / "config.json").write_bytes(b'{"dimension": "\xff\xfe"}')
    with pytest.raises(RuntimeError, match="ill-formed UTF-8"):
        pyqlt.open_database(str(small_config.path))


def test_unreadable_metadata_lines_are_counted_warned_of_and_kept(small_config):
    db = pyqlt.VectorDatabase(small_config)
    db.init()
    db.add_vector(unit(0), metadata(date="2025-01-01"))
    db.add_vector(unit(1), metadata(date="2025-01-02"))
    db.sync()
    del db
    path = small_config.path
    with open(path / "metadata.jsonl", "a") as f:
        f.write('{"id": 9, "date": 5}\n')
    with pytest.warns(RuntimeWarning, match="1 metadata lines could not be loaded"):
        db = pyqlt.open_database(str(path))
    assert db.skipped_metadata_lines == 1
    db.remove(1)
    db.sync()
    assert (path / "metadata.jsonl.skipped").read_text() == '{"id": 9, "date": 5}\n'
    assert '"id": 9' not in (path / "metadata.jsonl").read_text()


def test_threads_query_and_change_side_by_side(db):
    """Calls run without the interpreter lock; concurrent use stays correct."""
    engine = pyqlt.BM25Engine()
    errors = []

    def writer(base):
        try:
            for i in range(200):
                db.add_vector(unit(i), metadata(date=f"2025-01-{i % 28 + 1:02d}"))
                engine.add_document(base + i, f"gold silver {i}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def reader():
        try:
            for i in range(200):
                assert len(db.query_vector(unit(i))) <= 10
                engine.search("gold", 5)
                db.find_by_date("2025-01-01")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(b,)) for b in (0, 1000)]
    threads += [threading.Thread(target=reader) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(db) == 400 and engine.document_count() == 400
