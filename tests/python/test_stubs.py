"""The shipped type stubs agree with the module's run-time API."""

import os
import subprocess
import sys
from pathlib import Path

import pyqlt


def test_stubs_match_the_module():
    module_dir = os.path.dirname(pyqlt.__file__)
    allowlist = Path(__file__).with_name("stubtest_allowlist.txt")
    env = {**os.environ, "PYTHONPATH": module_dir, "MYPYPATH": module_dir}
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "pyqlt", "--allowlist", str(allowlist)],
        capture_output=True, text=True, env=env, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
