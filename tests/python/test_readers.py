"""Read-only databases beside one writer: what a reader sees, refresh, refusals, what a reader
leaves behind when it ends or is killed, and a short run of the multi-process check."""
import importlib.util
import json
import os
import pathlib
import pickle
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyqlt
from conftest import DIM, database, metadata, open_after_writer_exit, unit

ROOT = pathlib.Path(__file__).resolve().parents[2]


def reader_process(path, script):
    """A reader in another process: it opens `path` read-only, then runs `script` for each line
    written to it (with `db` and `line` bound) and prints the JSON of the value `result` holds."""
    source = textwrap.dedent(f"""
        import json, sys
        import numpy as np
        import pyqlt
        db = pyqlt.open_database({str(path)!r}, read_only=True)
        print(json.dumps("open"), flush=True)
        for line in sys.stdin:
            line = line.strip()
            result = None
    """) + textwrap.indent(textwrap.dedent(script), " " * 4) + "\n    print(json.dumps(result), flush=True)\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    process = subprocess.Popen([sys.executable, "-c", source], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    assert ask(process) == "open"
    return process


def ask(process, line=""):
    if line:
        process.stdin.write(line + "\n")
        process.stdin.flush()
    answer = process.stdout.readline()
    assert answer, f"the reader process ended (status {process.poll()})"
    return json.loads(answer)


def stop(process):
    process.stdin.close()
    assert process.wait(timeout=30) == 0


IDS_SCRIPT = """
if line == "refresh":
    db.refresh()
result = sorted(record.id for record in db.find_by_type(pyqlt.Unknown))
"""


@pytest.fixture
def writer(tmp_path):
    db = database(tmp_path / "db", DIM, keep_text=True)
    yield db
    db.close()


def add(db, *ids, text=True):
    for i in ids:
        assert db.add_vector(unit(i), metadata(), f"text {i}" if text else None) == i


def test_a_reader_in_another_process_sees_only_synced_states(writer):
    add(writer, 1, 2, 3)
    writer.sync()
    add(writer, 4, 5)
    writer.remove(1)
    reader = reader_process(writer.config().path, IDS_SCRIPT)
    try:
        assert ask(reader, "look") == [1, 2, 3]
        writer.sync()
        assert ask(reader, "look") == [1, 2, 3]
        assert ask(reader, "refresh") == [2, 3, 4, 5]
    finally:
        stop(reader)


def test_refresh_moves_to_the_newest_sync_and_only_then(writer):
    add(writer, 1)
    writer.sync()
    reader = pyqlt.open_database(writer.config().path, read_only=True)
    assert reader.is_read_only and reader.config().read_only
    assert reader.refresh() is False
    add(writer, 2)
    assert reader.refresh() is False
    writer.sync()
    assert reader.refresh() is True
    assert len(reader) == 2 and reader.get_text(2) == "text 2"
    assert reader.refresh() is False
    assert writer.refresh() is False
    reader.close()


@pytest.mark.parametrize("call", [
    lambda db: db.add_vector(unit(9), metadata()),
    lambda db: db.add_vectors(np.stack([unit(9)]), [metadata()]),
    lambda db: db.add_text("some text", metadata()),
    lambda db: db.remove(1),
    lambda db: db.remove_by_date("2024-01-01"),
    lambda db: db.set_text(1, "other"),
    lambda db: db.sync(),
    lambda db: db.compact(),
], ids=["add_vector", "add_vectors", "add_text", "remove", "remove_by_date", "set_text", "sync", "compact"])
def test_calls_that_change_anything_raise_on_a_reader(writer, call):
    add(writer, 1)
    writer.sync()
    reader = pyqlt.open_database(writer.config().path, read_only=True)
    with pytest.raises(RuntimeError, match="read-only"):
        call(reader)
    assert len(reader) == 1 and reader.get_text(1) == "text 1"
    reader.close()


def file_states(path):
    return {entry.name: (entry.stat().st_ino, entry.stat().st_size, entry.stat().st_mtime_ns)
            for entry in sorted(path.rglob("*")) if entry.is_file()}


def test_a_reader_writes_nothing(writer, tmp_path):
    add(writer, 1, 2)
    writer.close()
    before = file_states(tmp_path / "db")
    with pyqlt.open_database(tmp_path / "db", read_only=True) as reader:
        assert len(reader.query_vector(unit(1), pyqlt.QueryOptions(k=2))) == 2
        reader.refresh()
    assert file_states(tmp_path / "db") == before


def test_a_slot_released_after_a_readers_state_is_reused_without_touching_what_it_sees(writer, tmp_path):
    """Readers take vectors from the graph file of their synced state, never from vectors.bin,
    so the writer reuses released slots at once and holds nothing back for them."""
    add(writer, 1, 2, 3)
    writer.sync()
    reader = reader_process(tmp_path / "db", """
        result = [db.get_vector(2).tolist(), [hit.id for hit in db.query_vector(np.array(json.loads(line), dtype=np.float32), pyqlt.QueryOptions(k=1))]]
    """)
    try:
        vectors = tmp_path / "db" / "vectors.bin"
        size = vectors.stat().st_size
        writer.remove(2)
        writer.sync()
        add(writer, 4)  # takes the slot id 2 held
        writer.sync()
        assert vectors.stat().st_size == size
        assert ask(reader, json.dumps(unit(2).tolist())) == [unit(2).tolist(), [2]]
    finally:
        stop(reader)


def test_killing_a_reader_mid_query_leaves_writer_and_readers_working(writer, tmp_path):
    add(writer, *range(1, 200), text=False)
    writer.sync()
    busy = reader_process(tmp_path / "db", """
        while True:
            db.query_vector(np.ones(8, dtype=np.float32), pyqlt.QueryOptions(k=50))
            db.refresh()
    """)
    other = reader_process(tmp_path / "db", IDS_SCRIPT)
    try:
        busy.stdin.write("go\n")
        busy.stdin.flush()
        os.kill(busy.pid, signal.SIGKILL)
        assert busy.wait(timeout=30) == -signal.SIGKILL
        add(writer, 200, text=False)
        writer.remove(1)
        writer.sync()
        assert ask(other, "refresh") == list(range(2, 201))
        with pyqlt.open_database(tmp_path / "db", read_only=True) as late:
            assert len(late) == 199
    finally:
        stop(other)


def test_two_writers_still_get_the_locked_error_beside_readers(writer, tmp_path):
    writer.sync()
    with pyqlt.open_database(tmp_path / "db", read_only=True):
        with pytest.raises(pyqlt.DatabaseLockedError):
            pyqlt.open_database(tmp_path / "db")


def test_a_writer_that_died_between_syncs_leaves_its_last_sync_readable(tmp_path):
    path = tmp_path / "db"
    subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import os
        import numpy as np
        import pyqlt
        config = pyqlt.DatabaseConfig(path={str(path)!r}, dimension=8)
        db = pyqlt.VectorDatabase(config)
        db.init()
        for i in range(3):
            db.add_vector(np.eye(8, dtype=np.float32)[i], pyqlt.Metadata())
        db.sync()
        db.add_vector(np.eye(8, dtype=np.float32)[5], pyqlt.Metadata())
        os._exit(0)
    """)], env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), check=True, timeout=60)
    with pyqlt.open_database(path, read_only=True) as reader:
        assert len(reader) == 3
    # The writer's recovery completes the graph in memory; the synced files stay readable.
    with open_after_writer_exit(path) as recovered:
        assert len(recovered) == 4
        with pyqlt.open_database(path, read_only=True) as reader:
            assert len(reader) == 3
    with pyqlt.open_database(path, read_only=True) as reader:
        assert len(reader) == 4


@pytest.mark.parametrize("prepare, message", [
    (lambda path: None, "no synced state"),
    (lambda path: (path / "sync.state").write_bytes(b"\0" * 128), "damaged"),
], ids=["never-synced", "damaged-state"])
def test_a_directory_without_a_readable_synced_state_is_refused_clearly(tmp_path, prepare, message):
    path = tmp_path / "db"
    path.mkdir()
    (path / "config.json").write_text('{"dimension": 8}')
    prepare(path)
    with pytest.raises(RuntimeError, match=message):
        pyqlt.open_database(path, read_only=True)


def test_a_writer_recovering_files_readers_use_makes_them_wait_for_its_sync(writer, tmp_path):
    add(writer, 1, 2)
    writer.close()
    with open(tmp_path / "db" / "sync.state", "r+b") as state:
        state.write(b"\0" * 128)  # as if the writer had stopped while rewriting it
    reopened = pyqlt.open_database(tmp_path / "db")
    with pytest.raises(RuntimeError, match="next sync"):
        pyqlt.open_database(tmp_path / "db", read_only=True)
    reopened.sync()
    with pyqlt.open_database(tmp_path / "db", read_only=True) as reader:
        assert len(reader) == 2
    reopened.close()


def test_read_only_is_a_setting_of_one_opening(writer, tmp_path):
    writer.sync()
    config = pyqlt.DatabaseConfig(path=tmp_path / "db", dimension=DIM, read_only=True)
    assert pickle.loads(pickle.dumps(config)).read_only
    reader = pyqlt.VectorDatabase(config)
    reader.init()
    assert reader.is_read_only
    reader.close()
    assert "read_only" not in json.loads((tmp_path / "db" / "config.json").read_text())


def test_compacting_kept_texts_keeps_readers_consistent(writer, tmp_path):
    add(writer, 1, 2, 3)
    writer.sync()
    reader = pyqlt.open_database(tmp_path / "db", read_only=True)
    writer.remove(2)
    writer.set_text(3, "new text 3")
    writer.compact()
    assert [reader.get_text(i) for i in (1, 2, 3)] == ["text 1", "text 2", "text 3"]
    assert reader.refresh() is True
    assert [reader.get_text(i) for i in (1, 3)] == ["text 1", "new text 3"] and len(reader) == 2
    reader.close()


def test_a_readers_first_lexical_search_answers_from_its_own_state(writer, tmp_path):
    # The reader reads its lexical index only when first asked: by then the writer has replaced
    # the file twice, and the reader must still answer from the state it opened.
    for i, word in ((1, "gold"), (2, "gold silver"), (3, "copper")):
        assert writer.add_vector(unit(i), metadata(), f"{word} report {i}") == i
    writer.sync()
    reader = pyqlt.open_database(tmp_path / "db", read_only=True)
    writer.remove(2)
    assert writer.add_vector(unit(4), metadata(), "gold again") == 4
    writer.sync()
    writer.set_text(3, "gold now")
    writer.sync()
    lexical = lambda db: sorted(answer.id for answer in db.hybrid_search("gold", mode="lexical"))
    assert lexical(reader) == [1, 2]
    assert reader.refresh() is True
    assert lexical(reader) == lexical(writer) == [1, 3, 4]
    reader.close()


def test_command_line_reads_while_a_writer_holds_the_database(writer, tmp_path):
    add(writer, 1, 2)
    writer.sync()
    done = subprocess.run([sys.executable, "-m", "pyqlt_cli", "stats", "--db", str(tmp_path / "db")],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "2" in done.stdout


def test_one_writer_and_four_readers_agree_with_the_synced_log(tmp_path):
    spec = importlib.util.spec_from_file_location("bench_readers", ROOT / "bench" / "bench_readers.py")
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    seconds = float(os.environ.get("QLT_READERS_SECONDS", "4"))
    figures = bench.check(seconds=seconds, readers=4, batch=20, workdir=tmp_path)
    assert figures["syncs"] > 0 and figures["reader_checks"] > 0
