#!/usr/bin/env bash
# Configures and builds in build/dev: the core, the standard module, the C++ tests and the
# benchmarks; and in build/onnx: the encoder build of the module (QLT_USE_ONNX_RUNTIME).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
configure_and_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
            -Dpybind11_DIR="$(python -m pybind11 --cmakedir)" "$@" >/dev/null
    fi
    cmake --build "$dir" -j "$(nproc)"
}
configure_and_build build/dev
configure_and_build build/onnx -DQLT_USE_ONNX_RUNTIME=ON -DQLT_BUILD_TESTS=OFF -DQLT_BUILD_BENCHMARKS=OFF
