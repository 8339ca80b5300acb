#!/usr/bin/env bash
# Sets everything up, installs pyqlt into .venv with pip, and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
.venv/bin/python -m pip install -q --no-build-isolation .
cd examples && ../.venv/bin/python demo.py
