#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ (GoogleTest through CTest), then Python.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build/dev}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)")
PYTHONPATH="$PWD/$BUILD_DIR/python:$PWD/python" .venv/bin/python -m pytest -q tests/python "$@"
scripts/check_wheel.sh
