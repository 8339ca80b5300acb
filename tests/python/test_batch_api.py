"""add_vectors and query_vectors: NumPy batches of adds and queries."""

import numpy as np
import pytest

import pyqlt

from conftest import DIM, database, metadata

COUNT = 2000
ASSETS = ["gold"] * 89 + ["silver"] * 10 + ["rare"]  # 1 % of the vectors are "rare"
BIASES = ["BULLISH", "BEARISH", "NEUTRAL"]


def new_db(path, **settings):
    return database(path, DIM, **settings)


def record(i):
    return metadata(date=f"2025-{1 + i % 12:02d}-{1 + i % 28:02d}",
                    type=pyqlt.Chart if i % 10 == 3 else pyqlt.Journal,
                    asset=ASSETS[i % 100], bias=BIASES[i % 3], gold_price=2000.0 + i)


def gaussian(count, seed):
    return np.random.default_rng(seed).normal(size=(count, DIM)).astype(np.float32)


def files(path):
    # sync.state names files by inode, which differs between any two directories.
    return {p.name: p.read_bytes() for p in sorted(path.iterdir()) if p.is_file() and p.name != "sync.state"}


def test_add_vectors_equals_a_loop_of_add_vector(tmp_path):
    vectors = gaussian(300, 1)
    records = [record(i) for i in range(300)]
    batched, looped = new_db(tmp_path / "batched"), new_db(tmp_path / "looped")
    # Ids continue from single adds, and records default when none are given.
    batched.add_vector(vectors[0], records[0])
    ids = batched.add_vectors(vectors[1:250], records[1:250])
    ids = np.concatenate([ids, batched.add_vectors(vectors[250:])])
    looped_ids = [looped.add_vector(v, m) for v, m in zip(vectors, records[:250] + [pyqlt.Metadata()] * 50)]
    assert ids.dtype == np.uint64 and list(ids) == looped_ids[1:]
    for i in (1, 2, 250, 300):
        np.testing.assert_array_equal(batched.get_vector(i), looped.get_vector(i))
    assert repr(batched.get_metadata(7)) == repr(looped.get_metadata(7))
    for q in gaussian(5, 2):
        assert [(r.id, r.distance) for r in batched.query_vector(q)] == \
               [(r.id, r.distance) for r in looped.query_vector(q)]
    batched.sync()
    looped.sync()
    assert files(tmp_path / "batched") == files(tmp_path / "looped")


@pytest.mark.parametrize("vectors, records, error, message", [
    (np.zeros(DIM), None, RuntimeError, "^Expected 2D array$"),
    (np.zeros((2, 2, DIM)), None, RuntimeError, "^Expected 2D array$"),
    (np.zeros((2, DIM + 1)), None, RuntimeError, "^Dimension mismatch$"),
    (np.full((2, DIM), "x"), None, TypeError, "incompatible function arguments"),
    (np.zeros((3, DIM)), [pyqlt.Metadata()] * 2, RuntimeError, "^Expected 3 metadata records, got 2$"),
    (np.zeros((2, DIM)), [pyqlt.Metadata(), "not metadata"], TypeError, "incompatible function arguments"),
])
def test_bad_batches_are_refused_and_store_nothing(db, vectors, records, error, message):
    db.add_vector(np.ones(DIM), pyqlt.Metadata())
    with pytest.raises(error, match=message):
        db.add_vectors(vectors, records)
    assert len(db) == 1
    assert db.add_vector(np.ones(DIM), pyqlt.Metadata()) == 2


@pytest.mark.parametrize("parallel", [False, True])
def test_failure_part_way_keeps_what_went_in_and_says_how_much(tmp_path, parallel):
    db = new_db(tmp_path / "db", max_elements=5, num_threads=2)
    db.add_vectors(gaussian(2, 3))
    vectors = gaussian(5, 4)
    with pytest.raises(RuntimeError, match="^Index capacity reached after 3 of 5 vectors were added$"):
        db.add_vectors(vectors, [record(i) for i in range(5)], parallel=parallel)
    assert len(db) == 5
    np.testing.assert_array_equal(db.get_vector(5), vectors[2])
    assert db.get_metadata(5).asset == record(2).asset and db.get_metadata(6) is None

    bad = record(1)
    bad.asset = b"gold\xff"
    db.remove(1)
    db.remove(2)
    with pytest.raises(RuntimeError, match="UTF-8.* after 1 of 2 vectors were added$"):
        db.add_vectors(gaussian(2, 5), [record(0), bad], parallel=parallel)
    db.sync()
    del db
    reopened = pyqlt.open_database(str(tmp_path / "db"))
    assert len(reopened) == 4 and sorted(m.id for m in reopened.find_by_type(pyqlt.Journal)) == [3, 4, 5, 7]


# --- query_vectors -----------------------------------------------------------------------------

# Every query test runs on an exact and on a quantized search of the same vectors.
@pytest.fixture(scope="module", params=[False, True], ids=["exact", "quantized"])
def filled(tmp_path_factory, request):
    vectors = gaussian(COUNT, 6)
    db = new_db(tmp_path_factory.mktemp("filled") / "db", quantized_search=request.param)
    db.add_vectors(vectors, [record(i) for i in range(COUNT)])
    return db, vectors


def brute_force(vectors, query, allowed, k):
    """Ids (from 1) of the k nearest allowed vectors by cosine distance, and those distances."""
    norms = np.linalg.norm(vectors, axis=1) * np.linalg.norm(query)
    distances = 1.0 - vectors @ query / norms
    candidates = np.flatnonzero(allowed)
    order = candidates[np.argsort(distances[candidates], kind="stable")][:k]
    return order + 1, distances[order]


def options(**settings):
    o = pyqlt.QueryOptions()
    for name, value in settings.items():
        setattr(o, name, value)
    return o


# (options, which records match) at about 1 %, 10 % and 100 % selectivity, ranges and bias.
FILTERS = {
    "asset 1%": (dict(asset_filter="rare"), lambda m: m.asset == "rare"),
    "type 10%": (dict(type_filter=pyqlt.Chart), lambda m: m.type == pyqlt.Chart),
    "asset 10% without metadata": (dict(asset_filter="silver", include_metadata=False),
                                   lambda m: m.asset == "silver"),
    "everything": (dict(), lambda m: True),
    "date range and bias": (dict(date_from="2025-03-01", date_to="2025-05-31", bias_filter="BEARISH"),
                            lambda m: "2025-03-01" <= m.date <= "2025-05-31" and m.bias == "BEARISH"),
    "date 1%": (dict(date_filter="2025-02-14"), lambda m: m.date == "2025-02-14"),
    "k above ef": (dict(k=60, ef_search=10), lambda m: True),
    "type 90% through the walk": (dict(type_filter=pyqlt.Journal, ef_search=20), lambda m: m.type == pyqlt.Journal),
}


@pytest.mark.parametrize("name", FILTERS)
def test_query_vectors_finds_the_nearest_matches(filled, name):
    db, vectors = filled
    settings, accept = FILTERS[name]
    o = options(**settings)
    allowed = np.array([accept(record(i)) for i in range(COUNT)])
    queries = gaussian(50, 7)
    ids, distances = db.query_vectors(queries, o)
    assert ids.shape == distances.shape == (50, o.k)
    assert ids.dtype == np.uint64 and distances.dtype == np.float32
    found = 0
    for row, query in enumerate(queries):
        expected, expected_distances = brute_force(vectors, query, allowed, o.k)
        found += len(set(ids[row]) & set(expected))
        assert all(allowed[ids[row] - 1])
        np.testing.assert_allclose(np.sort(distances[row]), distances[row])
        if set(ids[row]) == set(expected):
            np.testing.assert_allclose(distances[row], expected_distances, rtol=1e-5, atol=1e-6)
    assert found / (50 * o.k) >= 0.95


def test_rows_with_fewer_matches_are_padded(filled):
    db, _ = filled
    ids, distances = db.query_vectors(gaussian(2, 8), options(k=25, asset_filter="rare", bias_filter="BULLISH"))
    # 20 vectors are "rare", and a third of those BULLISH: 7 per row, then padding.
    assert (ids[:, :7] != 0).all() and (ids[:, 7:] == 0).all()
    assert np.isfinite(distances[:, :7]).all() and (distances[:, 7:] == np.inf).all()


@pytest.mark.parametrize("k, settings", [(5, dict(asset_filter="silver")), (40, {})])
def test_deduplicate_by_date_keeps_the_nearest_of_each_date(filled, k, settings):
    db, vectors = filled
    query = gaussian(1, 9)[0]
    ids, _ = db.query_vectors(query, options(k=k, deduplicate_by_date=True, **settings))
    accept = FILTERS["asset 10% without metadata" if settings else "everything"][1]
    nearest, _ = brute_force(vectors, query, np.array([accept(record(i)) for i in range(COUNT)]), COUNT)
    first_of_each_date = {}
    for i in nearest:
        first_of_each_date.setdefault(record(i - 1).date, i)
    expected = list(first_of_each_date.values())[:k]
    dates = [record(i - 1).date for i in ids[0]]
    assert len(set(dates)) == k
    assert len(set(ids[0]) & set(expected)) >= 0.9 * k


def test_one_dimensional_query_and_empty_shapes(filled):
    db, _ = filled
    queries = gaussian(3, 10)
    ids, distances = db.query_vectors(queries)
    one_ids, one_distances = db.query_vectors(queries[1])
    assert one_ids.shape == (1, 10)
    np.testing.assert_array_equal(one_ids[0], ids[1])
    np.testing.assert_array_equal(one_distances[0], distances[1])
    for k, count in ((0, 3), (10, 0)):
        ids, distances = db.query_vectors(np.zeros((count, DIM)) + 1, options(k=k))
        assert ids.shape == distances.shape == (count, k)


def test_breadth_of_one_call_changes_nothing_stored(tmp_path):
    db = new_db(tmp_path / "db")
    db.add_vectors(gaussian(500, 11))
    db.sync()
    saved = (tmp_path / "db" / "index.hnsw").read_bytes()
    query = gaussian(1, 12)[0]
    before = [(r.id, r.distance) for r in db.query_vector(query, options(k=10))]
    db.query_vectors(query, options(ef_search=400))
    assert [(r.id, r.distance) for r in db.query_vector(query, options(k=10))] == before
    db.sync()
    assert (tmp_path / "db" / "index.hnsw").read_bytes() == saved


@pytest.mark.parametrize("queries, settings, error, message", [
    (np.zeros((2, 2, DIM)), {}, RuntimeError, "^Expected 1D or 2D array$"),
    (np.zeros((2, DIM + 1)), {}, RuntimeError, "^Query dimension mismatch$"),
    (np.array([np.ones(DIM), np.full(DIM, np.nan)]), {}, RuntimeError,
     "^Query 1 holds a value that is not finite$"),
    (np.ones((1, DIM)), dict(k=2**64 - 1), RuntimeError,
     "^k 18446744073709551615 exceeds the database capacity of 1000000$"),
])
def test_bad_queries_raise(filled, queries, settings, error, message):
    db, _ = filled
    with pytest.raises(error, match=message):
        db.query_vectors(queries, options(**settings))


@pytest.mark.parametrize("name", ["everything", "asset 1%", "type 90% through the walk", "k above ef"])
def test_query_vectors_on_several_threads_equals_one_thread(filled, name):
    db, _ = filled
    o = options(**FILTERS[name][0], deduplicate_by_date=name == "everything")
    queries = gaussian(64, 9)
    db.config().num_threads = 1
    one = db.query_vectors(queries, o)
    for threads in (2, 0, 10_000):  # 0 is every core; a count above the cores is held to them
        db.config().num_threads = threads
        several = db.query_vectors(queries, o)
        np.testing.assert_array_equal(several[0], one[0])
        np.testing.assert_array_equal(several[1], one[1])
    db.config().num_threads = 0


def test_a_negative_thread_count_is_refused_at_init(tmp_path):
    with pytest.raises(RuntimeError, match=r"^num_threads must be 0 \(every core\) or a positive number of "
                                           r"threads, not -1$"):
        new_db(tmp_path / "db", num_threads=-1)


def recall_at_10(db, vectors, queries):
    ids, _ = db.query_vectors(queries, options(k=10, ef_search=40))
    found = sum(len(set(ids[row]) & set(brute_force(vectors, query, np.ones(len(vectors), bool), 10)[0]))
                for row, query in enumerate(queries))
    return found / (10 * len(queries))


@pytest.mark.parametrize("settings", [{}, dict(neighbor_selection=pyqlt.Diverse, quantized_search=True)])
def test_a_parallel_build_stores_the_same_records_at_the_same_recall(tmp_path, settings):
    vectors = np.random.default_rng(11).normal(size=(4000, 32)).astype(np.float32)
    queries = np.random.default_rng(12).normal(size=(200, 32)).astype(np.float32)
    records = [record(i) for i in range(len(vectors))]
    serial = database(tmp_path / "serial", 32, **settings)
    parallel = database(tmp_path / "parallel", 32, num_threads=2, **settings)
    serial_ids = serial.add_vectors(vectors, records)
    parallel.add_vector(vectors[0], records[0])
    parallel_ids = np.concatenate([[1], parallel.add_vectors(vectors[1:], records[1:], parallel=True)])
    np.testing.assert_array_equal(parallel_ids, serial_ids)
    for i in (0, 1, 2345, 3999):
        np.testing.assert_array_equal(parallel.get_vector(i + 1), vectors[i])
        assert parallel.get_metadata(i + 1) == serial.get_metadata(i + 1)
    assert recall_at_10(parallel, vectors, queries) >= recall_at_10(serial, vectors, queries) - 0.005


@pytest.mark.parametrize("settings", [{}, dict(neighbor_selection=pyqlt.Diverse, quantized_search=True)])
def test_a_parallel_build_gives_the_same_graph_every_time(tmp_path, settings):
    """The threads of a parallel build only walk and choose; what they find is linked in row
    order, so the saved graph never depends on which thread finished first."""
    vectors = np.random.default_rng(13).normal(size=(3000, 16)).astype(np.float32)
    graphs = []
    for name in ("first", "second", "third"):
        db = database(tmp_path / name, 16, num_threads=2, **settings)
        db.add_vectors(vectors, parallel=True)
        db.close()
        graphs.append((tmp_path / name / "index.hnsw").read_bytes())
    assert graphs[0] == graphs[1] == graphs[2]
