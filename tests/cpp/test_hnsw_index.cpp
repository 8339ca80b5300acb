// Behaviour of HnswIndex at its interface: errors and their messages, ordering, removal,
// filtering, statistics, the search breadth and the level draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

#include "core/distance.hpp"
#include "hnsw_test_support.hpp"
#include "index/hnsw_index.hpp"
#include "index/level_generator.hpp"

namespace qlt {
namespace {

using testing::random_vectors;
using testing::view;

// The breadth of 50 decides how many hits a larger request gets, and the capacity of 10000 stays
// well above the 400 insertions of the largest test. The fixed seed repeats the level draws.
HnswConfig small_config(uint32_t dimension = 4, DistanceMetric metric = DistanceMetric::L2) {
    return HnswConfig{.dimension = dimension, .max_elements = 10000, .m = 8, .ef_construction = 64,
                      .ef_search = 50, .metric = metric, .seed = 42};
}

std::vector<uint64_t> ids_of(const std::vector<SearchHit>& hits) {
    std::vector<uint64_t> ids;
    for (const auto& hit : hits) ids.push_back(hit.first);
    return ids;
}

TEST(HnswIndex, FirstInsertionIsFoundWithItsDistance) {
    HnswIndex index(small_config());
    const std::vector<float> v{1, 2, 3, 4}, q{1, 2, 3, 5};
    ASSERT_TRUE(index.insert(9, view(v)));
    const auto hits = index.search(view(q), 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 9u);
    EXPECT_EQ(hits[0].second, compute_distance(view(q), view(v), DistanceMetric::L2));
    EXPECT_EQ(index.size(), 1u);
}

TEST(HnswIndex, DimensionMismatchNamesBothLengths) {
    HnswIndex index(small_config());
    const std::vector<float> v{1, 2, 3};
    const auto result = index.insert(1, view(v));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::DimensionMismatch);
    EXPECT_EQ(result.error().message, "Expected dimension 4, got 3");
    EXPECT_TRUE(index.search(view(v), 3).empty());  // a query of the wrong length finds nothing
}

TEST(HnswIndex, CapacityCountsLiveNodesOnly) {
    HnswConfig config = small_config();
    config.max_elements = 2;
    HnswIndex index(config);
    const auto data = random_vectors(3, 4, 1);
    ASSERT_TRUE(index.insert(1, view(data[0])));
    ASSERT_TRUE(index.insert(2, view(data[1])));
    const auto full = index.insert(3, view(data[2]));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ErrorCode::CapacityExceeded);
    EXPECT_EQ(full.error().message, "Index capacity reached");
    // One live node is left against a limit of 2, so the insertion refused above now goes through.
    // It also shows that the refused attempt did not register id 3, which would otherwise come
    // back as a duplicate.
    ASSERT_TRUE(index.remove(1));
    EXPECT_TRUE(index.insert(3, view(data[2])));
}

TEST(HnswIndex, DuplicateIdIsRefusedUntilRemoved) {
    HnswIndex index(small_config());
    const std::vector<float> a{1, 0, 0, 0}, b{0, 1, 0, 0};
    ASSERT_TRUE(index.insert(4, view(a)));
    const auto again = index.insert(4, view(b));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::AlreadyExists);
    EXPECT_EQ(again.error().message, "Vector ID already exists");

    ASSERT_TRUE(index.remove(4));
    EXPECT_FALSE(index.get_vector(4).has_value());
    const auto missing = index.remove(4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, "Vector ID not found");

    // The id is free again and must bring its new vector with it: b is read back rather than a,
    // and a search at b finds id 4 at distance 0.
    ASSERT_TRUE(index.insert(4, view(b)));
    EXPECT_EQ(index.get_vector(4)->values, b);
    EXPECT_EQ(index.search(view(b), 1), (std::vector<SearchHit>{{4, 0.0f}}));
}

TEST(HnswIndex, EqualDistancesComeBackByAscendingId) {
    HnswIndex index(small_config());
    // Each point lies one unit from the origin, and 1 squared is still 1, so the expected distance
    // holds with or without a square root. The ids go in as 30, 10, 40, 20, so the ascending
    // result cannot come from insertion order.
    const std::vector<std::vector<float>> ring{{1, 0, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}};
    const uint64_t ids[] = {30, 10, 40, 20};
    for (size_t i = 0; i < ring.size(); ++i) ASSERT_TRUE(index.insert(ids[i], view(ring[i])));
    const std::vector<float> origin{0, 0, 0, 0};
    const auto hits = index.search(view(origin), 4);
    EXPECT_EQ(ids_of(hits), (std::vector<uint64_t>{10, 20, 30, 40}));
    for (const auto& hit : hits) EXPECT_EQ(hit.second, 1.0f);
}

TEST(HnswIndex, RemovedIdsAreNeverReturned) {
    HnswIndex index(small_config(8));
    const auto data = random_vectors(300, 8, 2);
    for (uint64_t id = 1; id <= 300; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    for (uint64_t id = 1; id <= 300; id += 2) ASSERT_TRUE(index.remove(id));
    // Raised from 50 so that the breadth does not cut the request for 300 hits, which gives a
    // removed node the widest chance to show up.
    index.set_ef_search(300);
    for (const auto& q : data) {
        const auto hits = index.search(view(q), 300);
        EXPECT_FALSE(hits.empty());
        for (const auto& hit : hits) EXPECT_EQ(hit.first % 2, 0u);
    }
    EXPECT_EQ(index.size(), 150u);
    EXPECT_EQ(index.max_id(), 300u);  // removed ids still count: they were used
}

// Whatever is removed, the entry point included, a search finds something while live nodes
// remain, and the last survivor is found from anywhere.
TEST(HnswIndex, RemovingTheEntryPointKeepsTheGraphSearchable) {
    HnswIndex index(small_config(8));
    const auto data = random_vectors(200, 8, 3);
    for (uint64_t id = 1; id <= 200; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    std::vector<uint64_t> order(200);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
    // Stops one short: 199 removals leave order.back() as the only live node, which the search for
    // five hits below must return alone.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        ASSERT_TRUE(index.remove(order[i]));
        ASSERT_FALSE(index.search(view(data[i]), 1).empty()) << "after removing " << i + 1;
    }
    EXPECT_EQ(ids_of(index.search(view(data[0]), 5)), (std::vector<uint64_t>{order.back()}));
    ASSERT_TRUE(index.remove(order.back()));
    EXPECT_TRUE(index.search(view(data[0]), 5).empty());
    ASSERT_TRUE(index.insert(500, view(data[7])));  // as into a new index
    EXPECT_EQ(ids_of(index.search(view(data[0]), 5)), (std::vector<uint64_t>{500}));
}

TEST(HnswIndex, FilteredSearchDrawsFromThreeKCandidates) {
    HnswIndex index(small_config(8));
    const auto data = random_vectors(100, 8, 5);
    for (uint64_t id = 1; id <= 100; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    int calls = 0;
    // The comma expression counts the call and then accepts the id, so the empty result comes from
    // k being 0, and the counter shows that the filter was not even consulted.
    EXPECT_TRUE(index.search_filtered(view(data[0]), 0, [&](uint64_t) { return ++calls, true; }).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(index.search_filtered(view(data[0]), 5, [](uint64_t) { return false; }).empty());

    auto even = [](uint64_t id) { return id % 2 == 0; };
    const auto filtered = index.search_filtered(view(data[0]), 4, even);
    // Rebuilds the answer by hand: with k = 4 the candidates are the 12 hits of a plain search,
    // and the first 4 even ids among them are kept in order. If just 3 of the 12 were even, 3 hits
    // would be right.
    std::vector<SearchHit> expected;
    for (const auto& hit : index.search(view(data[0]), 12))
        if (even(hit.first) && expected.size() < 4) expected.push_back(hit);
    EXPECT_EQ(filtered, expected);
}

TEST(HnswIndex, SearchBreadthCapsTheResultCount) {
    HnswIndex index(small_config(8));
    const auto data = random_vectors(200, 8, 6);
    for (uint64_t id = 1; id <= 200; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    // The count is the smaller of k and the breadth: 100 are asked for, but the configured breadth
    // is 50.
    EXPECT_EQ(index.search(view(data[0]), 100).size(), 50u);
    index.set_ef_search(120);
    EXPECT_EQ(index.ef_search(), 120u);
    // The setter changes the breadth in use and leaves the configured value as it was.
    EXPECT_EQ(index.config().ef_search, 50u);
    EXPECT_EQ(index.search(view(data[0]), 100).size(), 100u);
    index.set_ef_search(0);  // behaves as a breadth of one
    EXPECT_EQ(index.search(view(data[0]), 10).size(), 1u);
}

TEST(HnswIndex, StatsOfEmptyAndFilledIndex) {
    HnswIndex index(small_config(8));
    IndexStats empty = index.stats();
    EXPECT_EQ(empty.total_vectors, 0u);
    EXPECT_EQ(empty.dimension, 8u);
    EXPECT_EQ(empty.memory_usage_bytes, 0u);
    EXPECT_EQ(empty.index_size_bytes, 0u);
    EXPECT_EQ(empty.index_type, "HNSW");
    EXPECT_TRUE(index.search(view(std::vector<float>(8, 1.0f)), 3).empty());

    const auto data = random_vectors(2, 8, 7);
    ASSERT_TRUE(index.insert(1, view(data[0])));
    ASSERT_TRUE(index.insert(2, view(data[1])));
    const IndexStats two = index.stats();
    EXPECT_EQ(two.total_vectors, 2u);
    EXPECT_EQ(two.index_size_bytes, 8u * 2);  // each lists the other once on layer 0
    // Links plus vector data: two links of 8 bytes make 16, and two vectors of 8 floats at 4 bytes
    // make 64, so 80 in all.
    EXPECT_EQ(two.memory_usage_bytes, 16u + 8 * 2 * 4);
    ASSERT_TRUE(index.remove(1));
    EXPECT_EQ(index.stats().index_size_bytes, 16u);  // removed nodes keep their lists
    // Vector data is counted for live nodes only, so the removal takes off 32 bytes: 80 becomes
    // 48, while the link part stays at 16.
    EXPECT_EQ(index.stats().memory_usage_bytes, 16u + 8 * 4);
}

// m of 0 or 1 would make 1 / ln(m) meaningless; such an index works as one with m = 2.
TEST(HnswIndex, MBelowTwoWorksAsTwo) {
    for (const uint64_t m : {0, 1}) {
        HnswConfig config = small_config(8);
        config.m = m;
        HnswIndex index(config);
        EXPECT_EQ(index.config().m, 2u);
        const auto data = random_vectors(300, 8, 8);
        for (uint64_t id = 1; id <= 300; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
        index.set_ef_search(300);
        // Samples ids 1, 38, 75 and so on up to 297; with a breadth of 300 each stored vector has
        // to find itself first.
        for (uint64_t id = 1; id <= 300; id += 37) EXPECT_EQ(index.search(view(data[id - 1]), 1)[0].first, id);
    }
}

// Overflowing products give infinite and NaN distances; they order last and are returned as
// computed, and nothing else is disturbed.
TEST(HnswIndex, NonFiniteDistancesAreOrderedLast) {
    for (const DistanceMetric metric : {DistanceMetric::Cosine, DistanceMetric::DotProduct, DistanceMetric::L2}) {
        HnswIndex index(small_config(2, metric));
        const float inf = std::numeric_limits<float>::infinity();
        // In float, 1e30 * 1e30 is past the maximum of about 3.4e38, so the dot product of q with
        // the first vector becomes infinity minus infinity, a NaN.
        const std::vector<std::vector<float>> data{{1e30f, -1e30f}, {std::nanf(""), 1}, {inf, 1}, {1, 0.5f}, {0.5f, 1}};
        for (uint64_t id = 0; id < data.size(); ++id) ASSERT_TRUE(index.insert(id + 1, view(data[id])));
        const std::vector<float> q{1e30f, 1e30f};
        const auto hits = index.search(view(q), 5);
        ASSERT_EQ(hits.size(), 5u) << static_cast<int>(metric);
        for (const auto& [id, distance] : hits) {
            const float expected = compute_distance(view(q), view(data[id - 1]), metric);
            // Compares bit patterns because a NaN is unequal to itself, so EXPECT_EQ on the floats
            // would fail even when the index returned exactly what was computed.
            EXPECT_EQ(std::bit_cast<uint32_t>(distance), std::bit_cast<uint32_t>(expected));
        }
    }
}

TEST(LevelGenerator, FollowsMt19937_64AndTheLevelFormula) {
    std::mt19937_64 published;  // default seed 5489: the 10000th output is fixed by the standard
    published.discard(9999);
    EXPECT_EQ(published(), 9981545732273789042ull);

    LevelGenerator levels(42, 16);
    std::mt19937_64 engine(42);
    for (int i = 0; i < 1000; ++i) {
        // The top 53 bits fit a double's precision exactly, which puts u in [0, 1) without
        // rounding.
        const double u = static_cast<double>(engine() >> 11) * 0x1.0p-53;
        const auto raw = static_cast<int32_t>(-std::log(u) / std::log(16.0));
        // A level may go one above the argument, hence the cap of 4. A u of 0.001 gives 6.908 /
        // 2.773 = 2.49, so level 2. Each draw must use up one engine output, or the two generators
        // would fall out of step.
        EXPECT_EQ(levels.draw(3), std::min(raw, 4));
    }
}

TEST(LevelGenerator, DrawOfZeroLandsOnTheCap) {
    // With u = 0 the logarithm is minus infinity, so the result must be the cap, one above the
    // last argument: 0 gives 1 and 5 gives 6. For the largest int32_t one more would overflow, so
    // the cap stays there.
    const double multiplier = 1.0 / std::log(2.0);
    EXPECT_EQ(LevelGenerator::level_for_draw(0, multiplier, 0), 1);
    EXPECT_EQ(LevelGenerator::level_for_draw(2047, multiplier, 5), 6);  // (x >> 11) is still 0
    EXPECT_EQ(LevelGenerator::level_for_draw(0, multiplier, std::numeric_limits<int32_t>::max()),
              std::numeric_limits<int32_t>::max());
    // All bits set give u = 1 - 2^-53, whose negated logarithm is about 1.1e-16; times 1.44 this
    // truncates to level 0.
    EXPECT_EQ(LevelGenerator::level_for_draw(~uint64_t{0}, multiplier, 5), 0);
}

// Searches, breadth changes and insertions from several threads at once.
TEST(HnswIndex, ConcurrentSearchesSeeConsistentResults) {
    HnswIndex index(small_config(8));
    const auto data = random_vectors(400, 8, 9);
    // Filled before the threads start, so a search has live nodes from the beginning and an empty
    // result counts as a failure.
    for (uint64_t id = 1; id <= 200; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Keeps the breadth between 10 and 49, above the 5 hits asked for, while three
                // threads overwrite it.
                index.set_ef_search(10 + (i + t) % 40);
                const auto hits = index.search(view(data[i % 200]), 5);
                if (hits.empty() || !std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                    }))
                    bad = true;
            }
        });
    }
    // The number of vectors doubles while the searches run. The flag and the size are read only
    // after the join, when the workers are done with the index.
    for (uint64_t id = 201; id <= 400; ++id) ASSERT_TRUE(index.insert(id, view(data[id - 1])));
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(index.size(), 400u);
}

}  // namespace
}  // namespace qlt
