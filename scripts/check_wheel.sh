#!/usr/bin/env bash
# Builds the wheel, installs it into a new virtual environment that has no build tools, and
# uses it from there: import, a small add and query, and the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/wheel.sh --no-build-isolation
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$(.venv/bin/python -c 'import sys; print(sys._base_executable)')" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q wheelhouse/pyqlt-*.whl
cd "$scratch"
"$scratch/venv/bin/python" - <<'PY'
import numpy as np
import pyqlt

assert pyqlt.__file__.startswith(__import__("sys").prefix), pyqlt.__file__
with pyqlt.create_ostrand_db("db") as db:
    for i in range(20):
        vector = np.zeros(512, dtype=np.float32)
        vector[i] = 1.0
        db.add_vector(vector, pyqlt.Metadata(asset="gold", date=f"2025-01-{i + 1:02d}"))
    hits = db.query_vector(np.eye(512, dtype=np.float32)[7], pyqlt.QueryOptions(k=3))
    assert hits[0].id == 8 and hits[0].metadata.date == "2025-01-08", hits
    # The Arrow calls come with the wheel and say what they lack here (no pyarrow installed).
    try:
        db.to_arrow()
    except ImportError as missing:
        assert "pip install 'pyqlt[arrow]'" in str(missing), missing
    else:
        raise AssertionError("to_arrow ran without pyarrow")
print("wheel: imported, added and queried in a fresh environment")
PY
"$scratch/venv/bin/pyqlt" stats --db db
