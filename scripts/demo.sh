#!/usr/bin/env bash
# Sets everything up, installs pyqlt (the encoder build) into .venv with pip, and runs the
# demonstration, which puts the text model in place itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
.venv/bin/python -m pip install -q --no-build-isolation .
cd examples && ../.venv/bin/python demo.py
