#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ (GoogleTest through CTest), then Python
# on the standard build, then the encoder build's own tests on the encoder build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd build/dev && ctest --output-on-failure -j "$(nproc)")
PYTHONPATH="$PWD/build/dev/python" .venv/bin/python -m pytest -q tests/python "$@"
PYTHONPATH="$PWD/build/onnx/python" .venv/bin/python -m pytest -q tests/python/test_onnx_encoders.py "$@"
