// Restricted searches over random Gaussian vectors: for selections of 0.5 % to 100 % of the
// nodes, queries per second and recall@10 of the filtered graph walk and of the exact scan.
// The database chooses between the two by comparing matches² with live · ef (batch_query.cpp);
// this shows where the walk starts to pay.
//
//   bench_filtered_search [count [dimension [queries]]]   defaults: 50000 128 300
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/distance.hpp"
#include "index/hnsw_index.hpp"
#include "random_vectors.hpp"

namespace {

using qlt::bench::gaussian;
using Clock = std::chrono::steady_clock;

}  // namespace

// Inserts the data into one index, then repeats the same measurement for eight selectivities. For
// each, a random set of ids becomes a NodeSelection, and index.scan answers the queries under it.
// Those answers give the scan's speed and also serve as the truth against which search_within is
// scored at two values of ef. Data, queries and selections use separate fixed seeds, so the same
// arguments give the same input.
int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
    const auto dim = static_cast<uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128);
    const size_t query_count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300;
    constexpr size_t k = 10;
    const auto data = gaussian(count, dim, 1);
    const auto queries = gaussian(query_count, dim, 2);
    const auto row = [&](const std::vector<float>& values, size_t i) { return qlt::VectorView{values.data() + i * dim, dim}; };

    qlt::HnswIndex index(qlt::HnswConfig{.dimension = dim, .max_elements = count, .m = 16, .ef_construction = 200,
                                         .ef_search = 50, .metric = qlt::DistanceMetric::Cosine, .seed = 42});
    for (size_t i = 0; i < count; ++i) {
        if (!index.insert(i + 1, row(data, i))) return 1;
    }
    std::printf("dim %u, %zu vectors, k %zu\n", dim, count, k);
    std::mt19937_64 rng(3);
    for (const double selectivity : {0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0}) {
        std::vector<uint64_t> ids;
        std::vector<bool> chosen(count + 1, false);
        std::bernoulli_distribution pick(selectivity);
        // Ids run from 1 to count because row i was inserted as id i + 1. With the default 50000
        // vectors, a selectivity of 0.005 picks about 250 ids.
        for (uint64_t id = 1; id <= count; ++id) {
            if (pick(rng)) {
                ids.push_back(id);
                chosen[id] = true;
            }
        }
        const qlt::NodeSelection selection = index.select(ids);
        std::vector<std::vector<uint64_t>> truth(query_count);
        double scan_seconds = 0.0;
        // The clock starts after select, so the cost of building the selection counts towards
        // neither method.
        auto start = Clock::now();
        for (size_t q = 0; q < query_count; ++q) {
            for (const auto& [id, distance] : index.scan(row(queries, q), k, selection)) truth[q].push_back(id);
        }
        scan_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("  %5.1f %% (%6zu): scan %7.0f q/s", selectivity * 100, ids.size(), query_count / scan_seconds);
        for (const uint64_t ef : {50, 200}) {
            size_t found = 0;
            start = Clock::now();
            for (size_t q = 0; q < query_count; ++q) {
                // Each hit adds 1 if the scan also returned that id for the same query, else 0;
                // the order of the hits does not matter.
                for (const auto& [id, distance] : index.search_within(row(queries, q), k, ef, &selection))
                    found += std::count(truth[q].begin(), truth[q].end(), id);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // The divisor is k per query, so a selection with fewer than k ids cannot reach a
            // recall of 1.
            std::printf(" | walk ef %3lu %7.0f q/s recall %.3f", static_cast<unsigned long>(ef), query_count / seconds,
                        double(found) / double(query_count * k));
        }
        std::printf("\n");
    }
    return 0;
}
