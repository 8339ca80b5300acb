#!/usr/bin/env bash
# Runs the code under the sanitizers, each build in its own directory; any report fails the run.
#   cpp          build/sanitize:    the C++ tests with AddressSanitizer and UBSan, through CTest
#   asan-module  build/asan-module: the Python module with AddressSanitizer and UBSan, under
#                                   the whole Python test suite
#   tsan-module  build/tsan-module: the Python module with ThreadSanitizer, under the tests that
#                                   run threads (the thread stress test above all, and the
#                                   parallel builds)
# With no argument every stage runs, in this order; name stages to run only those.
# The interpreter is not instrumented: the module stages load the sanitizer runtime into it with
# LD_PRELOAD. Every build is -O1 with line tables and has no benchmarks, nor tests it does not run.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
PYTHON="$PWD/.venv/bin/python"
STAGES=("$@")
[ ${#STAGES[@]} -gt 0 ] || STAGES=(cpp asan-module tsan-module)
ADDRESS="-fsanitize=address,undefined -fno-sanitize-recover=all"
THREAD="-fsanitize=thread"

# Configures (again, so that a change of flags here takes effect) and builds one directory.
build() {
    local dir=$1 flags="$2 -fno-omit-frame-pointer"
    shift 2
    # RelWithDebInfo, with its flags replaced: -O1 keeps the sanitized code fast enough, -g1
    # gives the reports file names and lines, and the asserts stay in. pybind11 neither strips
    # nor link-time optimises a module of this build type.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DQLT_BUILD_BENCHMARKS=OFF -DPython_EXECUTABLE="$PYTHON" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
        "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

module_build() {
    build "$1" "$2" -DQLT_BUILD_TESTS=OFF -DQLT_BUILD_PYTHON=ON \
        -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)"
}

# The runtime of the compiler that built `dir`.
runtime() {
    local compiler
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt")
    "$compiler" -print-file-name="$2"
}

# Runs pytest on the module of `dir` with the sanitizer runtime preloaded, and the C++ runtime
# with it: a runtime that starts before libstdc++ is loaded finds no __cxa_throw to intercept
# and stops at the module's first exception. AddressSanitizer and ThreadSanitizer write their
# reports to files (log_path), so that one from a child process that a test kills, or whose
# exit status it does not look at, still fails the run. UBSan writes to standard error whatever
# log_path says; it stops the process, and its reports are looked for in pytest's output too.
# A test that hangs under a sanitizer fails after this many seconds, naming itself, instead of
# holding the run until its time runs out.
TEST_TIMEOUT=900

run_module_tests() {
    local dir=$1 runtime_library=$2 reports="$PWD/$1/reports" output="$PWD/$1/pytest.log"
    shift 2
    rm -rf "$reports" && mkdir -p "$reports"
    local status=0
    env LD_PRELOAD="$(runtime "$dir" "$runtime_library") $(runtime "$dir" libstdc++.so)" \
        ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$reports/asan" \
        UBSAN_OPTIONS="print_stacktrace=1" \
        TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$PWD/scripts/tsan_suppressions.txt:log_path=$reports/tsan" \
        PYTHONPATH="$PWD/$dir/python:$PWD/python" "$PYTHON" -m pytest -q -p no:cacheprovider \
        --timeout="$TEST_TIMEOUT" "$@" 2>&1 |
        tee "$output" || status=$?
    if [ -n "$(ls -A "$reports")" ]; then
        cat "$reports"/*
        echo "sanitizer reports above, kept in $reports" >&2
        return 1
    fi
    if grep -q "runtime error:" "$output"; then
        echo "UBSan reports in $output" >&2
        return 1
    fi
    return "$status"
}

stage_cpp() {
    local dir=${SANITIZE_BUILD_DIR:-build/sanitize}
    build "$dir" "$ADDRESS" -DQLT_BUILD_PYTHON=OFF
    ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

stage_asan_module() {
    module_build build/asan-module "$ADDRESS"
    # Python's allocator would hand out its own pools, unseen by AddressSanitizer; plain
    # malloc lets it catch the module's misuse of Python objects too.
    # qemu-user cannot run an interpreter that carries AddressSanitizer's shadow memory (the
    # emulated process is killed after minutes), so the test of other processors runs only on
    # the standard build. Nor does the Spark recipe run here: Spark's launcher scripts and its
    # Java process inherit the preloaded runtime, and hang under it.
    PYTHONMALLOC=malloc run_module_tests build/asan-module libasan.so tests/python \
        --deselect tests/python/test_module.py::test_processor_without_avx2_and_fma_is_refused_at_import \
        --deselect tests/python/test_arrow_io.py::test_the_readme_recipe_reads_an_export_in_spark_with_pyqlts_answer
}

stage_tsan_module() {
    module_build build/tsan-module "$THREAD"
    run_module_tests build/tsan-module libtsan.so tests/python -k "thread or parallel"
}

for stage in "${STAGES[@]}"; do
    start=$SECONDS
    case $stage in
        cpp) stage_cpp ;;
        asan-module) stage_asan_module ;;
        tsan-module) stage_tsan_module ;;
        *) echo "unknown stage: $stage (cpp, asan-module, tsan-module)" >&2; exit 2 ;;
    esac
    echo "sanitize: $stage passed in $((SECONDS - start)) s"
done
