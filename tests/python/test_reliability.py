"""Faults that once crashed the interpreter or attached data to the wrong record: calls racing
close(), a stats call waiting on a running ingest, files of two syncs mixed by a power loss, a
full disk, and ids handed out twice."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyqlt
from conftest import DIM, database, metadata, open_after_writer_exit, unit


def run_script(source, timeout=60):
    """Runs `source` in a fresh interpreter, so that a crash or a hang fails the test instead
    of taking pytest down with it."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(source)], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the calls never finished (deadlock)")
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.mark.parametrize("call", ["query_vector", "query_vectors", "add_vector", "get_vector",
                                  "get_metadata", "find_by_type", "stats", "len"])
def test_calls_racing_close_finish_or_raise_closed(tmp_path, call):
    run_script(f"""
        import threading
        import numpy as np
        import pyqlt

        for round in range(6):
            config = pyqlt.DatabaseConfig(path={str(tmp_path)!r} + f"/db{{round}}", dimension=64)
            db = pyqlt.VectorDatabase(config)
            db.init()
            rng = np.random.default_rng(round)
            db.add_vectors(rng.standard_normal((2000, 64)).astype(np.float32))
            query = rng.standard_normal(64).astype(np.float32)
            calls = {{
                "query_vector": lambda: db.query_vector(query),
                "query_vectors": lambda: db.query_vectors(query),
                "add_vector": lambda: db.add_vector(query, pyqlt.Metadata()),
                "get_vector": lambda: db.get_vector(5),
                "get_metadata": lambda: db.get_metadata(5),
                "find_by_type": lambda: db.find_by_type(pyqlt.Unknown),
                "stats": lambda: db.stats(),
                "len": lambda: len(db),
            }}
            started = threading.Barrier(5)
            unexpected = []

            def hammer():
                started.wait()
                while True:
                    try:
                        calls[{call!r}]()
                    except RuntimeError as error:
                        if str(error) != "Database is closed":
                            unexpected.append(str(error))
                        return

            threads = [threading.Thread(target=hammer) for _ in range(4)]
            for thread in threads:
                thread.start()
            started.wait()
            db.close()
            for thread in threads:
                thread.join()
            assert not unexpected, unexpected
    """)


def test_last_stats_during_an_ingest_with_a_python_encoder_does_not_deadlock(tmp_path):
    output = tmp_path / "output"
    output.mkdir()
    for day in range(1, 21):
        (output / f"Journal_2025-01-{day:02d}.md").write_text(f"# Journal\nGold day {day}.\n")
    run_script(f"""
        import threading, time
        import numpy as np
        import pyqlt

        db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path={str(tmp_path / "db")!r}, dimension=8))
        db.init()

        def encoder(text):
            time.sleep(0.005)
            return np.ones(8, dtype=np.float32)

        db.set_text_encoder(encoder)
        ingest = pyqlt.OstrandIngest(db)
        config = pyqlt.IngestConfig(ostrand_output={str(output)!r})
        run = threading.Thread(target=lambda: ingest.ingest(config))
        run.start()
        while run.is_alive():
            ingest.last_stats()
        run.join()
        stats = ingest.last_stats()
        assert stats.journals_added == 20, stats.error_messages
    """, timeout=60)


def test_files_of_an_earlier_sync_never_attach_a_vector_to_another_record(tmp_path):
    """The slot and metadata files of one sync beside the graph of the next, as a power loss
    during the second sync could leave them: the first sync's state comes back whole."""
    path = tmp_path / "db"
    a, b, c = unit(0), unit(1), unit(2)
    db = database(path, dimension=DIM)
    assert db.add_vector(a, metadata(asset="A")) == 1
    assert db.add_vector(b, metadata(asset="B")) == 2
    db.sync()
    kept = {name: (path / name).read_bytes() for name in ("metadata.jsonl", "vectors.slots")}
    db.remove(1)
    assert db.add_vector(c, metadata(asset="C")) == 3
    db.close()
    for name, data in kept.items():
        (path / name).write_bytes(data)

    db = pyqlt.open_database(str(path))
    assert len(db) == 2
    assert db.get_metadata(1).asset == "A"
    np.testing.assert_array_equal(db.get_vector(1), a)
    np.testing.assert_array_equal(db.get_vector(2), b)
    assert db.get_vector(3) is None and db.get_metadata(3) is None


def test_a_full_disk_is_an_error_and_loses_nothing_acknowledged(small_disk):
    filler = small_disk / "filler"
    filler.write_bytes(b"\0" * 2560 * 1024)  # room for the graph file once freed
    rng = np.random.default_rng(3)
    vectors = rng.standard_normal((20_000, 256)).astype(np.float32)
    db = database(small_disk / "db", dimension=256)
    added = 0
    with pytest.raises(RuntimeError):
        for row in vectors:
            db.add_vector(row, metadata(asset=str(added + 1)))
            added += 1
    assert added > 100
    with pytest.raises(RuntimeError):  # and again, on the still-full disk
        db.add_vector(vectors[0], metadata())
    np.testing.assert_array_equal(db.get_vector(added), vectors[added - 1])

    filler.unlink()
    db.close()
    db = pyqlt.open_database(str(small_disk / "db"))
    assert len(db) == added
    for id_ in (1, added // 2, added):
        np.testing.assert_array_equal(db.get_vector(id_), vectors[id_ - 1])
        assert db.get_metadata(id_).asset == str(id_)


@pytest.mark.parametrize("ending", ["close", "sync then close", "kill"])
def test_a_removed_id_is_never_handed_out_again(tmp_path, ending):
    path = tmp_path / "db"
    run_script(f"""
        import os
        import numpy as np
        import pyqlt

        db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path={str(path)!r}, dimension=4))
        db.init()
        for _ in range(3):
            db.add_vector(np.ones(4, dtype=np.float32), pyqlt.Metadata())
        db.remove(3)
        db.remove(2)
        if {ending!r} == "kill":
            os._exit(0)  # no sync, no close: as after kill -9
        if {ending!r} == "sync then close":
            db.sync()
        db.close()
    """)
    for expected in (4, 5):
        db = open_after_writer_exit(str(path))
        assert db.add_vector(np.ones(4, dtype=np.float32), pyqlt.Metadata()) == expected
        db.remove(expected)
        db.close()
