// Builds HNSW graphs of random Gaussian vectors and reports insertion and query throughput,
// recall@10 against brute force and resident memory per vector. Then compares the Nearest and
// Diverse neighbour selections, and Diverse with quantized searches, on clustered vectors
// (dimension 384 around 1000 centres):
// build time, recall@10 and queries per second at several ef, and recall after removing 75 %
// of the vectors, before and after a save and load, against a fresh graph over the survivors.
//
//   bench_hnsw [count_dim128 [count_dim512 [queries [count_clustered]]]]
//   defaults: 100000 20000 1000 40000
#include <algorithm>
#include <chrono>
#include <filesystem>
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

// Times the phases of two experiments that main starts by size. run builds a graph over
// unclustered Gaussian vectors and reports its memory, while run_clustered compares three kinds of
// graph on a mixture and repeats the recall test after removals. Both compute the exact answers
// once with exact_top and pass them to measure, which scores an index at whatever ef the caller
// has set on it beforehand. Row i has id i + 1 in the graphs and in the exact answers alike, and
// recall depends on the two agreeing.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The second field of statm is the resident set in pages, so the first has to be read to get past
// it. The factor holds for pages of 4096 bytes. If the file cannot be read, the result is 0.
long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Points of a Gaussian mixture: `centres` centres drawn from N(0, 1), each point a centre plus
// N(0, spread²) noise; the centres are the same for every seed, the points are not.
std::vector<float> clustered(size_t count, uint32_t dim, size_t centres, float spread, uint64_t seed) {
    // The fixed seed lets data and queries, generated with different values of `seed`, gather
    // around the same centres. With centres of their own, the queries would fall far from the
    // data.
    const auto middles = gaussian(centres, dim, 7);
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::uniform_int_distribution<size_t> pick(0, centres - 1);
    std::vector<float> out(count * dim);
    for (size_t i = 0; i < count; ++i) {
        // Centres are drawn with replacement, so cluster sizes vary, and a centre may get no point
        // when count is small.
        const float* middle = middles.data() + pick(rng) * dim;
        for (uint32_t d = 0; d < dim; ++d) out[i * dim + d] = middle[d] + normal(rng);
    }
    return out;
}

qlt::VectorView row(const std::vector<float>& data, uint32_t dim, size_t i) {
    return qlt::VectorView{data.data() + i * dim, dim};
}

// The exact top k of each query among the rows whose flag in `live` is set (ids are row + 1),
// ordered as the index orders: distance, then id.
std::vector<std::vector<uint64_t>> exact_top(const std::vector<float>& data, const std::vector<float>& queries,
                                             uint32_t dim, const std::vector<bool>& live, size_t k) {
    const size_t count = live.size();
    const size_t query_count = queries.size() / dim;
    std::vector<std::vector<uint64_t>> truth(query_count);
    // Kept outside the loop so that its storage is reused from one query to the next.
    std::vector<std::pair<float, uint64_t>> all;
    for (size_t q = 0; q < query_count; ++q) {
        all.clear();
        for (size_t i = 0; i < count; ++i) {
            // The distance comes first in the pair because pairs compare by their first member,
            // then the second: equal distances are settled by the smaller id.
            if (live[i]) all.emplace_back(qlt::compute_distance(row(queries, dim, q), row(data, dim, i),
                                                                qlt::DistanceMetric::Cosine), i + 1);
        }
        // With fewer than k live rows the list is just shorter; without the clamp, the middle
        // iterator would pass the end.
        const size_t top = std::min(k, all.size());
        // Only the first `top` places need to be in order, which is cheaper than sorting all
        // distances for each query.
        std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(top), all.end());
        for (size_t i = 0; i < top; ++i) truth[q].push_back(all[i].second);
    }
    return truth;
}

struct Measured {
    double recall;
    double queries_per_second;
};

// Runs the queries one after another on the calling thread and counts how many returned ids appear
// in the exact answers. For example, 1000 queries with k 10 and 9500 matches give a recall of
// 0.95. The small cost of counting matches is part of the timed span.
Measured measure(const qlt::HnswIndex& index, const std::vector<float>& queries, uint32_t dim,
                 const std::vector<std::vector<uint64_t>>& truth, size_t k) {
    const size_t query_count = truth.size();
    size_t found = 0;
    const auto start = Clock::now();
    for (size_t q = 0; q < query_count; ++q) {
        for (const auto& [id, distance] : index.search(row(queries, dim, q), k))
            found += std::count(truth[q].begin(), truth[q].end(), id);
    }
    const double seconds = seconds_since(start);
    return {double(found) / double(query_count * k), query_count / seconds};
}

// A graph's neighbour selection and whether its searches walk the 8-bit codes.
struct GraphKind {
    // The defaults describe the graph that `run` builds with GraphKind{}.
    qlt::NeighborSelection selection = qlt::NeighborSelection::Nearest;
    bool quantized = false;
};

// The kinds of graph differ only in selection and quantization; the same seed and build parameters
// keep the comparison to those two settings. max_elements equals the number of vectors the caller
// is about to insert.
qlt::HnswConfig bench_config(uint32_t dim, size_t count, GraphKind kind) {
    return qlt::HnswConfig{.dimension = dim, .max_elements = count, .m = 16, .ef_construction = 200,
                           .ef_search = 50, .metric = qlt::DistanceMetric::Cosine, .seed = 42,
                           .neighbor_selection = kind.selection, .quantized_search = kind.quantized};
}

const char* name_of(GraphKind kind) {
    // The quantized flag is not reported for Nearest; the table of kinds in run_clustered pairs
    // quantization with Diverse alone.
    if (kind.selection == qlt::NeighborSelection::Nearest) return "Nearest";
    return kind.quantized ? "Diverse, quantized" : "Diverse";
}

void run_clustered(size_t count, size_t query_count) {
    constexpr uint32_t dim = 384;
    constexpr size_t k = 10;
    // Data and queries differ in seed, so the queries are new points from the same mixture, not
    // copies of stored rows.
    const auto data = clustered(count, dim, 1000, 0.35f, 1);
    const auto queries = clustered(query_count, dim, 1000, 0.35f, 2);
    const std::vector<bool> all(count, true);
    const auto truth = exact_top(data, queries, dim, all, k);
    // Three of every four vectors are removed, chosen at random.
    std::vector<bool> survives(count);
    std::mt19937_64 rng(3);
    // A row survives with probability 1/4, so of 40000 vectors about 10000 remain. The fixed seed
    // gives each kind of graph the same survivors, which lets them share survivor_truth.
    for (size_t i = 0; i < count; ++i) survives[i] = rng() % 4 == 0;
    const auto survivor_truth = exact_top(data, queries, dim, survives, k);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "bench_hnsw_removal.hnsw";
    const std::vector<uint64_t> efs = {10, 20, 50, 100, 200, 400};

    std::printf("clustered: dim %u, %zu vectors around 1000 centres, m 16, ef_construction 200\n", dim, count);
    constexpr GraphKind kinds[] = {{qlt::NeighborSelection::Nearest, false},
                                   {qlt::NeighborSelection::Diverse, false},
                                   {qlt::NeighborSelection::Diverse, true}};
    // Each pass creates its own index, reloaded copy and fresh graph, and frees them before the
    // next kind starts.
    for (const GraphKind kind : kinds) {
        qlt::HnswIndex index(bench_config(dim, count, kind));
        auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            // A failed step ends the process, so no figures are printed for an incomplete graph.
            if (!index.insert(i + 1, row(data, dim, i))) std::abort();
        }
        std::printf("  %s: build %.1f s (%.0f inserts/s)\n", name_of(kind), seconds_since(start),
                    count / seconds_since(start));
        for (const uint64_t ef : efs) {
            // ef is changed on the finished graph, so one build serves the whole list of values.
            index.set_ef_search(ef);
            const Measured m = measure(index, queries, dim, truth, k);
            std::printf("    ef %3lu: recall@10 %.4f, %6.0f queries/s\n", static_cast<unsigned long>(ef), m.recall,
                        m.queries_per_second);
        }

        start = Clock::now();
        size_t removed = 0;
        // Only the removals and the check of the flags are timed; saving, loading and building the
        // fresh graph come after the clock is read.
        for (size_t i = 0; i < count; ++i) {
            if (survives[i]) continue;
            if (!index.remove(i + 1)) std::abort();
            ++removed;
        }
        const double remove_seconds = seconds_since(start);
        if (!index.save(file)) std::abort();
        // The selection and the quantization are passed again on loading, so that the reloaded
        // graph is set up like the one saved.
        auto reloaded =
            qlt::HnswIndex::load(file, {.neighbor_selection = kind.selection, .quantized_search = kind.quantized});
        if (!reloaded) std::abort();
        // The yardstick for removal: a graph that never held the removed vectors, with the
        // survivors inserted in the same order and under the same ids.
        qlt::HnswIndex fresh(bench_config(dim, count, kind));
        for (size_t i = 0; i < count; ++i) {
            if (survives[i] && !fresh.insert(i + 1, row(data, dim, i))) std::abort();
        }
        std::printf("    removed %zu (%.0f removals/s); recall@10 after / after save and load / fresh graph:\n",
                    removed, removed / remove_seconds);
        for (const uint64_t ef : {uint64_t{50}, uint64_t{100}}) {
            // The three graphs must be set to the same ef, or their recalls could not be compared.
            index.set_ef_search(ef);
            reloaded->set_ef_search(ef);
            fresh.set_ef_search(ef);
            std::printf("    ef %3lu: %.4f / %.4f / %.4f\n", static_cast<unsigned long>(ef),
                        measure(index, queries, dim, survivor_truth, k).recall,
                        measure(*reloaded, queries, dim, survivor_truth, k).recall,
                        measure(fresh, queries, dim, survivor_truth, k).recall);
        }
    }
    // All kinds save to this one path, so it is deleted once, after the last of them.
    std::filesystem::remove(file);
}

void run(size_t count, uint32_t dim, size_t query_count) {
    const auto data = gaussian(count, dim, 1);
    const auto queries = gaussian(query_count, dim, 2);
    constexpr size_t k = 10;

    // Taken after data and queries are allocated, so that the difference covers what the index
    // adds and not the input vectors.
    const long memory_before = resident_bytes();
    qlt::HnswIndex index(bench_config(dim, count, GraphKind{}));
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        if (!index.insert(i + 1, row(data, dim, i))) std::abort();
    }
    const double build_seconds = seconds_since(start);
    // Read before exact_top runs, because its distance list and results would otherwise be counted
    // as memory of the index.
    const long memory_after = resident_bytes();
    const auto truth = exact_top(data, queries, dim, std::vector<bool>(count, true), k);

    std::printf("dim %u, %zu vectors: %.0f inserts/s (%.1f s), %.0f bytes resident per vector\n", dim, count,
                count / build_seconds, build_seconds, double(memory_after - memory_before) / count);
    for (const uint64_t ef : {50, 200}) {
        index.set_ef_search(ef);
        const Measured m = measure(index, queries, dim, truth, k);
        std::printf("  ef_search %3lu: %.0f queries/s, recall@10 %.4f\n", static_cast<unsigned long>(ef),
                    m.queries_per_second, m.recall);
    }
}

}  // namespace

// A count of 0 skips its experiment: the arguments 0 0 1000 40000 run only the clustered
// comparison. Text that is not a number is read as 0 by strtoull.
int main(int argc, char** argv) {
    const size_t count128 = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const size_t count512 = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    const size_t queries = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
    const size_t count_clustered = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 40000;
    if (count128 > 0) run(count128, 128, queries);
    if (count512 > 0) run(count512, 512, queries);
    if (count_clustered > 0) run_clustered(count_clustered, queries);
    return 0;
}
