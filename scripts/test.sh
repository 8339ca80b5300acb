#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ (GoogleTest through CTest), then Python.
# In CI (CI=true), or with QLT_SANITIZE=1, the C++ tests also run under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build/dev}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)")
PYTHONPATH="$PWD/$BUILD_DIR/python" .venv/bin/python -m pytest -q tests/python "$@"
if [ "${CI:-}" = "true" ] || [ "${QLT_SANITIZE:-0}" = "1" ]; then
    scripts/sanitize.sh
fi
