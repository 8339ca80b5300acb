"""Quantized search: named in config.json only when set, kept by a reopen, refused when not a
boolean; the answers carry exact distances and match an exact search's."""

import numpy as np
import pytest

import pyqlt

from conftest import database

DIM = 32


def vectors(count, seed):
    return np.random.default_rng(seed).standard_normal((count, DIM)).astype(np.float32)


@pytest.mark.parametrize("quantized, member", [(False, None), (True, '  "quantized_search": true,\n')])
def test_config_file_names_the_setting_only_when_set_and_reopening_keeps_it(tmp_path, quantized, member):
    db = database(tmp_path, DIM, quantized_search=quantized, neighbor_selection=pyqlt.Diverse)
    db.add_vectors(vectors(50, 1))
    answer = db.query_vectors(vectors(5, 2), pyqlt.QueryOptions(k=5))
    db.close()
    assert (tmp_path / "config.json").read_text() == (
        '{\n  "dimension": 32,\n  "hnsw_m": 16,\n  "metric": 0,\n  "neighbor_selection": "diverse",\n'
        + (member or "") + '  "version": 1\n}')
    with pyqlt.open_database(tmp_path) as db:
        assert db.config().quantized_search == quantized
        again = db.query_vectors(vectors(5, 2), pyqlt.QueryOptions(k=5))
        np.testing.assert_array_equal(again[0], answer[0])
        np.testing.assert_array_equal(again[1], answer[1])


@pytest.mark.parametrize("value", ['"yes"', "1", "null"])
def test_a_setting_that_is_not_a_boolean_is_refused_on_open(tmp_path, value):
    (tmp_path / "config.json").write_text('{"dimension": 16, "quantized_search": %s}' % value)
    with pytest.raises(RuntimeError, match="type must be boolean"):
        pyqlt.open_database(tmp_path)
    assert not (tmp_path / "vectors.bin").exists()


@pytest.mark.parametrize("metric", [pyqlt.Cosine, pyqlt.L2, pyqlt.DotProduct])
def test_answers_match_an_exact_search_with_the_same_distances(tmp_path, metric):
    data, queries = vectors(3000, 3), vectors(100, 4)
    exact = database(tmp_path / "exact", DIM, metric=metric)
    quantized = database(tmp_path / "quantized", DIM, metric=metric, quantized_search=True)
    exact.add_vectors(data)
    quantized.add_vectors(data)
    options = pyqlt.QueryOptions(k=10, ef_search=100)
    exact_ids, exact_distances = exact.query_vectors(queries, options)
    ids, distances = quantized.query_vectors(queries, options)
    assert np.mean([len(set(a) & set(b)) for a, b in zip(ids, exact_ids)]) >= 9.5
    same = ids == exact_ids
    np.testing.assert_array_equal(distances[same], exact_distances[same])
    single = quantized.query_vector(queries[0], options)
    assert [hit.id for hit in single] == list(ids[0])


@pytest.mark.parametrize("quantized", [False, True])
@pytest.mark.parametrize("selection", [pyqlt.Nearest, pyqlt.Diverse])
def test_reopening_removing_compacting_and_adding_keep_every_answer(tmp_path, selection, quantized):
    # The reopened graph reads its vectors from vectors.bin; the one that stayed open was
    # built from the same vectors in memory.
    data, more, queries = vectors(1500, 5), vectors(300, 6), vectors(40, 7)
    options = pyqlt.QueryOptions(k=10, ef_search=64)
    settings = dict(quantized_search=quantized, neighbor_selection=selection)
    stayed = database(tmp_path / "stayed", DIM, **settings)
    reopened = database(tmp_path / "reopened", DIM, **settings)
    ids = stayed.add_vectors(data)
    reopened.add_vectors(data)
    reopened.close()
    for id in ids[::7]:
        stayed.remove(int(id))
    expected = stayed.query_vectors(queries, options)
    with pyqlt.open_database(tmp_path / "reopened") as db:
        for id in ids[::7]:
            db.remove(int(id))
        for step in ("reopened", "compacted"):
            answer = db.query_vectors(queries, options)
            np.testing.assert_array_equal(answer[0], expected[0], err_msg=step)
            np.testing.assert_array_equal(answer[1], expected[1], err_msg=step)
            db.compact()
        db.add_vectors(more)
        expected = db.query_vectors(queries, options)
        np.testing.assert_array_equal(db.get_vector(int(ids[1])), data[1])
    with pyqlt.open_database(tmp_path / "reopened") as db:
        answer = db.query_vectors(queries, options)
        np.testing.assert_array_equal(answer[0], expected[0])
        np.testing.assert_array_equal(answer[1], expected[1])


@pytest.mark.parametrize("quantized", [False, True])
def test_a_slot_that_disagrees_with_the_saved_graph_leaves_the_graph_its_own_values(tmp_path, quantized):
    # Opening reads each node's vector from its slot of vectors.bin only where the slot holds
    # the values index.hnsw gives it; a slot changed behind the database is not believed.
    data, queries = vectors(300, 8), vectors(20, 9)
    options = pyqlt.QueryOptions(k=10, ef_search=64)
    with database(tmp_path, DIM, quantized_search=quantized, neighbor_selection=pyqlt.Diverse) as db:
        ids = db.add_vectors(data)
        expected = db.query_vectors(queries, options)
    slot = int(ids[2]) - 1  # ids take slots in order
    with open(tmp_path / "vectors.bin", "r+b") as file:
        file.seek(64 + slot * DIM * 4)
        file.write(np.full(DIM, 7.0, np.float32).tobytes())
    with pyqlt.open_database(tmp_path) as db:
        np.testing.assert_array_equal(db.get_vector(int(ids[2])), data[2])
        answer = db.query_vectors(queries, options)
        np.testing.assert_array_equal(answer[0], expected[0])
        np.testing.assert_array_equal(answer[1], expected[1])


@pytest.mark.parametrize("dimension", [1, 65536])
@pytest.mark.parametrize("quantized", [False, True])
def test_the_smallest_and_a_large_dimension_answer_exactly_and_alike_after_reopening(tmp_path, dimension, quantized):
    rng = np.random.default_rng(10)
    data = rng.standard_normal((40, dimension)).astype(np.float32)
    data[5] = 0.0  # a zero vector: cosine distance 1 from everything
    queries = rng.standard_normal((5, dimension)).astype(np.float32)
    options = pyqlt.QueryOptions(k=10, ef_search=64)
    with database(tmp_path, dimension, quantized_search=quantized, neighbor_selection=pyqlt.Diverse) as db:
        ids = db.add_vectors(data)
        answer = db.query_vectors(queries, options)
    norms = np.linalg.norm(data, axis=1) * np.linalg.norm(queries, axis=1)[:, None]
    safe = np.where(norms > 0, norms, 1.0)
    cosine = np.where(norms > 0, 1.0 - (queries.astype(np.float64) @ data.T.astype(np.float64)) / safe, 1.0)
    rows = answer[0].astype(np.int64) - int(ids[0])
    np.testing.assert_allclose(answer[1], np.take_along_axis(cosine, rows, axis=1), atol=1e-5)
    np.testing.assert_allclose(answer[1], np.sort(cosine, axis=1)[:, :10], atol=1e-5)  # the nearest ten
    with pyqlt.open_database(tmp_path) as db:
        again = db.query_vectors(queries, options)
        np.testing.assert_array_equal(again[0], answer[0])
        np.testing.assert_array_equal(again[1], answer[1])
