"""The neighbour selection of a database's graph: named in config.json only when Diverse, kept by
a reopen, refused when unknown; and a Diverse graph keeps its recall after most of its vectors
are removed, through sync and reopen."""

import numpy as np
import pytest

import pyqlt

DIM = 16


def clustered(count, seed):
    """Points around 40 centres (the same for every seed): centre plus N(0, 0.1²) noise."""
    centres = np.random.default_rng(99).standard_normal((40, DIM))
    rng = np.random.default_rng(seed)
    points = centres[rng.integers(0, len(centres), count)] + 0.1 * rng.standard_normal((count, DIM))
    return points.astype(np.float32)


def new_database(path, selection, vectors=()):
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=path, dimension=DIM, neighbor_selection=selection))
    db.init()
    for v in vectors:
        db.add_vector(v, pyqlt.Metadata())
    return db


@pytest.mark.parametrize("selection, member", [
    (pyqlt.Nearest, None),
    (pyqlt.Diverse, '  "neighbor_selection": "diverse",\n'),
])
def test_config_file_names_the_selection_only_when_diverse_and_reopening_keeps_it(tmp_path, selection, member):
    new_database(tmp_path, selection, clustered(5, 1)).close()
    assert (tmp_path / "config.json").read_text() == (
        '{\n  "dimension": 16,\n  "hnsw_m": 16,\n  "metric": 0,\n' + (member or "") + '  "version": 1\n}')
    with pyqlt.open_database(tmp_path) as db:
        assert db.config().neighbor_selection == selection
        assert len(db) == 5


@pytest.mark.parametrize("value", ['"Diverse"', '"random"', "1", "null", '["diverse"]'])
def test_an_unknown_selection_is_refused_on_open(tmp_path, value):
    (tmp_path / "config.json").write_text('{"dimension": 16, "neighbor_selection": %s}' % value)
    with pytest.raises(RuntimeError, match='^Unknown neighbor_selection in config file: .*"diverse"'):
        pyqlt.open_database(tmp_path)
    assert not (tmp_path / "vectors.bin").exists()


def recall_at_10(db, data, live, queries):
    """recall@10 of the database against brute force over the live rows (ids are rows + 1)."""
    rows = np.flatnonzero(live)
    unit = data[rows] / np.linalg.norm(data[rows], axis=1, keepdims=True)
    options = pyqlt.QueryOptions(k=10, include_metadata=False)
    found = 0
    for q in queries:
        truth = set(rows[np.argsort(-(unit @ (q / np.linalg.norm(q))), kind="stable")[:10]] + 1)
        found += len(truth & {hit.id for hit in db.query_vector(q, options)})
    return found / (10 * len(queries))


def test_diverse_recall_holds_after_removing_three_quarters_through_sync_and_reopen(tmp_path):
    data, queries = clustered(2000, 1), clustered(100, 2)
    live = np.random.default_rng(3).random(len(data)) < 0.25
    survivors = data[live]
    fresh = recall_at_10(new_database(tmp_path / "fresh", pyqlt.Diverse, survivors), survivors,
                         np.ones(len(survivors), bool), queries)
    db = new_database(tmp_path / "db", pyqlt.Diverse, data)
    for row in np.flatnonzero(~live):
        db.remove(int(row) + 1)
    assert recall_at_10(db, data, live, queries) >= fresh - 0.02
    db.sync()
    db.close()
    with pyqlt.open_database(tmp_path / "db") as reopened:
        assert len(reopened) == live.sum()
        assert recall_at_10(reopened, data, live, queries) >= fresh - 0.02
