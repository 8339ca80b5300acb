// Searches with settings of one call: the breadth given to the call, a walk whose results are
// restricted to a selection of nodes, and the exact scan over such a selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/distance.hpp"
#include "hnsw_test_support.hpp"
#include "index/hnsw_index.hpp"

namespace qlt {
namespace {

using testing::random_vectors;
using testing::view;

constexpr uint32_t kDimension = 8;

// An index of 3000 nodes beside the vectors it was built from. Node ids start at 1, so the vector
// of id x is vectors[x - 1].
struct Filled {
    std::vector<std::vector<float>> vectors = random_vectors(3000, kDimension, 5);
    HnswIndex index{HnswConfig{.dimension = kDimension, .max_elements = 10000, .m = 16, .ef_construction = 100,
                               .ef_search = 50, .metric = DistanceMetric::Cosine, .seed = 42}};
    Filled() {
        for (size_t i = 0; i < vectors.size(); ++i) EXPECT_TRUE(index.insert(i + 1, view(vectors[i])));
    }

    // The k nearest of `ids` by exact distance, ties by id.
    std::vector<SearchHit> brute_force(const std::vector<float>& query, const std::vector<uint64_t>& ids, size_t k) const {
        std::vector<SearchHit> all;
        for (const uint64_t id : ids) {
            all.emplace_back(id, compute_distance(view(query), view(vectors[id - 1]), DistanceMetric::Cosine));
        }
        // Breaking ties by id makes the order total, so there is exactly one right answer to
        // compare with.
        std::ranges::sort(all, [](const SearchHit& a, const SearchHit& b) {
            return a.second < b.second || (a.second == b.second && a.first < b.first);
        });
        // Without the min, a k larger than `all` would make resize append hits of id 0 and
        // distance 0.
        all.resize(std::min(k, all.size()));
        return all;
    }
};

// Ids 1, 1 + step and so on up to count: every(7, 3000) ends at 2997 and holds 429 ids. They
// ascend, as the binary_search below requires.
std::vector<uint64_t> every(size_t step, size_t count) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= count; id += step) ids.push_back(id);
    return ids;
}

TEST(RestrictedSearch, ScanIsExactAndSkipsRemovedNodes) {
    Filled filled;
    std::vector<uint64_t> ids = every(7, 3000);
    const NodeSelection selection = filled.index.select(ids);
    // The selection was made first and still names node 22 (ids[3]), so the scan itself has to
    // leave the removed node out.
    ASSERT_TRUE(filled.index.remove(ids[3]));
    ids.erase(ids.begin() + 3);
    for (const auto& query : random_vectors(20, kDimension, 6)) {
        EXPECT_EQ(filled.index.scan(view(query), 10, selection), filled.brute_force(query, ids, 10));
    }
    // Asking for 1000 of the 428 nodes left gives those 428 and no more.
    EXPECT_EQ(filled.index.scan(view(random_vectors(1, kDimension, 7)[0]), 1000, selection).size(), ids.size());
}

TEST(RestrictedSearch, WalkReturnsOnlySelectedNodesAndFindsTheNearest) {
    Filled filled;
    // The steps select 60, 300 and 3000 nodes.
    for (const size_t step : {50, 10, 1}) {  // 2 %, 10 % and 100 % of the nodes
        const std::vector<uint64_t> ids = every(step, 3000);
        const NodeSelection selection = filled.index.select(ids);
        size_t found = 0;
        const auto queries = random_vectors(50, kDimension, 8);
        for (const auto& query : queries) {
            const auto hits = filled.index.search_within(view(query), 10, 50, &selection);
            const auto expected = filled.brute_force(query, ids, 10);
            for (const auto& hit : hits) {
                EXPECT_TRUE(std::ranges::binary_search(ids, hit.first));
                // Counts a hit only when both its id and its distance equal an expected pair. With
                // 50 queries of 10 hits, 0.95 means at least 475 of 500.
                found += std::ranges::count(expected, hit);
            }
        }
        EXPECT_GE(double(found) / double(queries.size() * 10), 0.95) << "one node in " << step;
    }
}

TEST(RestrictedSearch, BreadthOfTheCallIsUsedAndNotStored) {
    Filled filled;
    const auto query = random_vectors(1, kDimension, 9)[0];
    // The breadth of 120 exceeds both the 100 hits asked for and the configured 50; nullptr means
    // no restriction.
    const auto wide = filled.index.search_within(view(query), 100, 120, nullptr);
    EXPECT_EQ(wide.size(), 100u);
    EXPECT_EQ(filled.index.ef_search(), 50u);
    // With 120 as the stored breadth, a plain search must give the same hits, which shows that the
    // earlier call really used its own 120.
    filled.index.set_ef_search(120);
    EXPECT_EQ(filled.index.search(view(query), 100), wide);
}

}  // namespace
}  // namespace qlt
