"""A process killed with SIGKILL at random instants while it adds, removes, syncs and compacts:
after each kill the reopened database must hold every add and removal that returned, each
vector with its values and metadata, and its graph, vector file and metadata table must agree."""
import random
import signal
import subprocess
import threading
from pathlib import Path

import pytest

from op_records import reopened_state, spawn, vectors_header

KILLS = 20
WORKER = Path(__file__).with_name("crash_worker.py")


def run_until_killed(path, first_op, seed, delay, keep_text=False):
    """Starts a worker, kills it `delay` seconds after it is ready, returns its output lines."""
    child = spawn(WORKER, path, first_op, seed, "keep_text" if keep_text else "-", stdout=subprocess.PIPE, text=True)
    lines = []
    ready = threading.Event()

    def read():
        for line in child.stdout:
            lines.append(line.split())
            ready.set()

    reader = threading.Thread(target=read)
    reader.start()
    assert ready.wait(30), "worker did not start"
    threading.Event().wait(delay)
    child.send_signal(signal.SIGKILL)
    child.wait()
    reader.join()
    return lines[1:]


def check_database(path, acknowledged, removed):
    """Every acknowledged add that was not removed is present and whole; the stores agree."""
    records, faults = reopened_state(path)  # present adds, acknowledged or not, must be whole
    assert not faults, faults
    for id_, op in acknowledged.items():
        assert id_ in records, f"acknowledged add {id_} lost"
        assert records[id_] == op
    for id_ in removed:
        assert id_ not in records, f"acknowledged removal {id_} came back"
    # Released slots are reused rather than the file growing by a capacity per session.
    assert vectors_header(path)[1] == 10_000
    return max(records.values(), default=0)


# With keep_text every record must also have its text, and the lexical index must find it.
@pytest.mark.parametrize("keep_text", [False, True], ids=["vectors", "kept-texts"])
def test_kill_at_random_instants_loses_nothing_acknowledged(tmp_path, keep_text):
    path = tmp_path / "db"
    rng = random.Random(11)
    acknowledged, removed = {}, set()
    first_op = 0
    counts = {"adds": 0, "removes": 0, "syncs": 0}
    for kill in range(KILLS):
        lines = run_until_killed(path, first_op, kill, rng.uniform(0.05, 0.4), keep_text)
        for line in lines:
            if line[0] == "add":
                assert int(line[1]) not in removed, f"removed id {line[1]} handed out again"
                acknowledged[int(line[1])] = int(line[2])
                counts["adds"] += 1
            elif line[0] == "removing":  # until "remove" follows, the removal may or may not be done
                acknowledged.pop(int(line[1]), None)
            elif line[0] == "remove":
                removed.add(int(line[1]))
                counts["removes"] += 1
            elif line[0] == "sync":
                counts["syncs"] += 1
        if not (path / "config.json").exists():
            continue
        # Operation numbers keep rising across runs, so every vector stays distinguishable.
        first_op = max(first_op, check_database(path, acknowledged, removed)) + 10_000
    print(f"\ncrash harness: {KILLS} kills, {counts['adds']} adds acknowledged, "
          f"{len(acknowledged)} live and all recovered, {counts['removes']} removals, "
          f"{counts['syncs']} syncs, 0 lost")
    assert counts["adds"] > 0 and counts["removes"] > 0
