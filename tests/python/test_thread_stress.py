"""Eight threads calling one database, one lexical engine or one ingest object at once: no call
crashes or hangs, every answer checked holds, and after close() every call either finishes or
raises RuntimeError("Database is closed"). Each scenario runs in a child process
(thread_stress_worker.py), so that a crash or a hang fails the test instead of pytest.
QLT_STRESS_SECONDS sets how long each scenario runs (2 seconds by default)."""
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from thread_stress_worker import GRACE

WORKER = Path(__file__).with_name("thread_stress_worker.py")
SECONDS = float(os.environ.get("QLT_STRESS_SECONDS", "2"))


@pytest.mark.parametrize("scenario", ["database", "lexical", "ingest"])
def test_threads_share_objects_without_crash_hang_or_wrong_answer(scenario, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        child = subprocess.run([sys.executable, str(WORKER), scenario, str(SECONDS), str(tmp_path)],
                               capture_output=True, text=True, env=env, timeout=SECONDS + GRACE + 60)
    except subprocess.TimeoutExpired as expired:  # the worker's own watchdog did not fire
        pytest.fail(f"{scenario} hung; its output:\n{expired.stderr}")
    status = child.returncode
    if status < 0:
        outcome = f"crashed with {signal.Signals(-status).name}"
    elif "Timeout (" in child.stderr:  # faulthandler's line before the stacks of a hang
        outcome = "hung"
    else:
        outcome = f"exited with status {status}"
    # The end of the output holds the failures, or the stacks of a crash or a hang.
    assert status == 0, f"{scenario} {outcome}:\n{child.stderr[-20000:]}"
    print(child.stdout, end="")
