#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ (GoogleTest through CTest), then Python
# on the standard build, then the encoder build's own tests on the encoder build, then the wheel.
# In CI (CI=true), or with QLT_SANITIZE=1, the sanitizer stages of scripts/sanitize.sh run too,
# and every fuzz target gets a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd build/dev && ctest --output-on-failure -j "$(nproc)")
PYTHONPATH="$PWD/build/dev/python:$PWD/python" .venv/bin/python -m pytest -q tests/python "$@"
PYTHONPATH="$PWD/build/onnx/python:$PWD/python" .venv/bin/python -m pytest -q tests/python/test_onnx_encoders.py tests/python/test_first_run.py "$@"
scripts/check_wheel.sh
if [ "${CI:-}" = "true" ] || [ "${QLT_SANITIZE:-0}" = "1" ]; then
    scripts/sanitize.sh
    scripts/fuzz.sh 20
fi
