#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in build/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS_PER_TARGET seconds (default 60), two at
# a time, from a copy of its seed corpus in build/fuzz/runs/<target>, so that fuzz/corpus never
# grows. Prints one line per target; exits non-zero when any target found an input that
# crashes, leaks, hangs or trips a sanitizer, naming the file that reproduces it:
#     build/fuzz/fuzz_<target> <that file>
# Targets to run may be named after the time: scripts/fuzz.sh 60 bm25_file hnsw_file
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
BUILD_DIR=build/fuzz
# Targets run side by side; QLT_FUZZ_JOBS raises it for long runs of many targets.
JOBS=${QLT_FUZZ_JOBS:-2}
# Debian 12's clang 19: older ones lack the C++23 library features of the core (std::expected).
CLANG_VERSION=19
PYTHON=${QLT_PYTHON:-$PWD/.venv/bin/python}

scripts/install_debian_packages.sh clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev pkg-config libpcre2-dev cmake ninja-build
# nlohmann JSON comes from the project's Python environment (see CMakeLists.txt).
[ -x "$PYTHON" ] || scripts/setup.sh

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" -DPython_EXECUTABLE="$PYTHON" \
        -DQLT_BUILD_PYTHON=OFF -DQLT_BUILD_TESTS=OFF -DQLT_BUILD_BENCHMARKS=OFF \
        -DQLT_BUILD_FUZZERS=ON >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# Runs one target in its own directory and leaves its summary line in summary.txt there.
run_target() {
    local target=$1
    local run="$BUILD_DIR/runs/$target"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/tmp"
    # The readers' scratch files go to memory where it can be had: the stores sync every
    # write, which costs a disk far more time than the reading that is being tested.
    local scratch="$run/tmp"
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=$(mktemp -d "/dev/shm/qlt-fuzz-$target-XXXXXX"); fi
    cp fuzz/corpus/"$target"/* "$run/corpus/"
    # The damaged files of the index tests are seeds too.
    if [ "$target" = hnsw_file ]; then cp tests/data/hnsw/*.hnsw "$run/corpus/"; fi
    local dictionary=()
    case "$target" in
        config_file | metadata_line) dictionary=(-dict=fuzz/dict/json.dict) ;;
        document_parser | chart_refs) dictionary=(-dict=fuzz/dict/markdown.dict) ;;
        bm25_file) dictionary=(-dict=fuzz/dict/bm25.dict) ;;
    esac
    local status=0
    TMPDIR="$(realpath "$scratch")" "$BUILD_DIR/fuzz_$target" "$run/corpus" -max_total_time="$SECONDS_PER_TARGET" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$run/" "${dictionary[@]}" \
        >"$run/log.txt" 2>&1 || status=$?
    local finding
    finding=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$run/log.txt" | tail -n 1)
    # The timeout is wall-clock time: on a machine busy with other work a run can stall past it.
    # A timeout counts only when its input is slow again when run on its own.
    local stall=""
    if [[ "$finding" == */timeout-* ]] &&
        TMPDIR="$(realpath "$scratch")" "$BUILD_DIR/fuzz_$target" -timeout=10 -rss_limit_mb=2048 "$finding" \
            >"$run/recheck.txt" 2>&1; then
        status=0
        stall=" (a timeout did not repeat when its input ran alone: $finding)"
    fi
    rm -rf "$scratch"
    local executions coverage
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -n 1)
    coverage=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' "$run/log.txt" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        result="nothing found$stall"
    elif [ -n "$finding" ]; then
        result="FOUND $(grep -m1 -oE '(ERROR|SUMMARY): .*|check failed: .*|ALARM: .*' "$run/log.txt" || echo 'a crash'): $finding"
    else
        result="FAILED with status $status (see $run/log.txt)"
    fi
    printf '%-16s executions %10s  cov: %5s  %s\n' "$target" "${executions:-?}" "${coverage:-?}" "$result" \
        >"$run/summary.txt"
    return 0
}

for target in "${targets[@]}"; do
    [ -x "$BUILD_DIR/fuzz_$target" ] || { echo "fuzz: no target $target" >&2; exit 2; }
done
echo "fuzz: ${#targets[@]} targets, ${SECONDS_PER_TARGET} s each, $JOBS at a time"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
    run_target "$target" &
done
wait

found=0
for target in "${targets[@]}"; do
    cat "$BUILD_DIR/runs/$target/summary.txt"
    grep -q 'nothing found' "$BUILD_DIR/runs/$target/summary.txt" || found=1
done
exit "$found"
