// Builds HNSW graphs of random Gaussian vectors and reports insertion and query throughput,
// recall@10 against brute force and resident memory per vector.
//
//   bench_hnsw [count_dim128 [count_dim512 [queries]]]   defaults: 100000 20000 1000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/distance.hpp"
#include "index/hnsw_index.hpp"
#include "random_vectors.hpp"

namespace {

using qlt::bench::gaussian;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

qlt::VectorView row(const std::vector<float>& data, uint32_t dim, size_t i) {
    return qlt::VectorView{data.data() + i * dim, dim};
}

void run(size_t count, uint32_t dim, size_t query_count) {
    const auto data = gaussian(count, dim, 1);
    const auto queries = gaussian(query_count, dim, 2);
    constexpr size_t k = 10;

    const long memory_before = resident_bytes();
    qlt::HnswIndex index(qlt::HnswConfig{.dimension = dim, .max_elements = count, .m = 16, .ef_construction = 200,
                                         .ef_search = 50, .metric = qlt::DistanceMetric::Cosine, .seed = 42});
    auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        if (!index.insert(i + 1, row(data, dim, i))) std::abort();
    }
    const double build_seconds = seconds_since(start);
    const long memory_after = resident_bytes();

    // Exact top k by brute force, ordered as the index orders: distance, then id.
    std::vector<std::vector<uint64_t>> truth(query_count);
    for (size_t q = 0; q < query_count; ++q) {
        std::vector<std::pair<float, uint64_t>> all(count);
        for (size_t i = 0; i < count; ++i)
            all[i] = {qlt::compute_distance(row(queries, dim, q), row(data, dim, i), qlt::DistanceMetric::Cosine), i + 1};
        std::partial_sort(all.begin(), all.begin() + k, all.end());
        for (size_t i = 0; i < k; ++i) truth[q].push_back(all[i].second);
    }

    std::printf("dim %u, %zu vectors: %.0f inserts/s (%.1f s), %.0f bytes resident per vector\n", dim, count,
                count / build_seconds, build_seconds, double(memory_after - memory_before) / count);
    for (const uint64_t ef : {50, 200}) {
        index.set_ef_search(ef);
        size_t found = 0;
        start = Clock::now();
        for (size_t q = 0; q < query_count; ++q) {
            for (const auto& [id, distance] : index.search(row(queries, dim, q), k))
                found += std::count(truth[q].begin(), truth[q].end(), id);
        }
        const double query_seconds = seconds_since(start);
        std::printf("  ef_search %3lu: %.0f queries/s, recall@10 %.4f\n", static_cast<unsigned long>(ef),
                    query_count / query_seconds, double(found) / double(query_count * k));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count128 = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const size_t count512 = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    const size_t queries = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
    if (count128 > 0) run(count128, 128, queries);
    if (count512 > 0) run(count512, 512, queries);
    return 0;
}
