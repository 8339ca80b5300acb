// Nanoseconds per distance for each metric at dimensions 128, 512 and 1536, for a pair of
// vectors that stays in cache and for pairs streamed from a working set far larger than the
// caches. "Stream" reads the same bytes with a plain vector sum: the memory-bound floor.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <random>
#include <vector>

#include "core/distance.hpp"

namespace {

constexpr size_t kWorkingSetBytes = size_t{512} << 20;

std::vector<float> random_floats(size_t n) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

const std::vector<float>& working_set() {
    static const std::vector<float> data = random_floats(kWorkingSetBytes / sizeof(float));
    return data;
}

void in_cache(benchmark::State& state, qlt::DistanceMetric metric) {
    const auto dim = static_cast<uint32_t>(state.range(0));
    const auto a = random_floats(dim), b = random_floats(dim + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qlt::compute_distance({a.data(), dim}, {b.data() + 1, dim}, metric));
    }
}

// Four rows against one query at once, as the graph computes a node's neighbours: the
// independent accumulator chains overlap, so each distance costs less than a lone one.
void in_cache_batch_of_four(benchmark::State& state) {
    const auto dim = static_cast<uint32_t>(state.range(0));
    const auto query = random_floats(dim), data = random_floats(4 * dim);
    const float* rows[4] = {data.data(), data.data() + dim, data.data() + 2 * dim, data.data() + 3 * dim};
    float out[4];
    for (auto _ : state) {
        qlt::dot_product_batch(query.data(), rows, 4, dim, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(4 * state.iterations());
}

// Pairs of consecutive vectors walked through the whole working set.
void streamed(benchmark::State& state, qlt::DistanceMetric metric) {
    const auto dim = static_cast<uint32_t>(state.range(0));
    const auto& data = working_set();
    const size_t pairs = data.size() / (2 * dim);
    size_t i = 0;
    for (auto _ : state) {
        const float* a = data.data() + 2 * dim * i;
        benchmark::DoNotOptimize(qlt::compute_distance({a, dim}, {a + dim, dim}, metric));
        if (++i == pairs) i = 0;
    }
}

// The memory floor: read both vectors of each pair once with a plain sum.
void stream_floor(benchmark::State& state) {
    const auto dim = static_cast<size_t>(state.range(0));
    const auto& data = working_set();
    const size_t pairs = data.size() / (2 * dim);
    size_t i = 0;
    for (auto _ : state) {
        const float* a = data.data() + 2 * dim * i;
        __m256 sum = _mm256_setzero_ps();
        for (size_t j = 0; j < 2 * dim; j += 8) sum = _mm256_add_ps(sum, _mm256_loadu_ps(a + j));
        benchmark::DoNotOptimize(sum);
        if (++i == pairs) i = 0;
    }
}

#define QLT_METRIC_BENCH(name, metric)                                                  \
    BENCHMARK_CAPTURE(in_cache, name, qlt::DistanceMetric::metric)->Arg(128)->Arg(512)->Arg(1536); \
    BENCHMARK_CAPTURE(streamed, name, qlt::DistanceMetric::metric)->Arg(128)->Arg(512)->Arg(1536);

QLT_METRIC_BENCH(cosine, Cosine)
QLT_METRIC_BENCH(l2, L2)
QLT_METRIC_BENCH(dot, DotProduct)
BENCHMARK(in_cache_batch_of_four)->Arg(128)->Arg(512)->Arg(1536);
BENCHMARK(stream_floor)->Arg(128)->Arg(512)->Arg(1536);

}  // namespace

BENCHMARK_MAIN();
