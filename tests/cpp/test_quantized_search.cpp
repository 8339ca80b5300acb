// Quantized graphs: the 8-bit codes and their integer products, and graphs that walk over them:
// hits ranked by exact distance, recall against brute force for every metric, restricted
// searches, and a reload that walks with or without the codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "core/distance.hpp"
#include "core/processor_support.hpp"
#include "hnsw_test_support.hpp"
#include "index/code_dot_kernels.hpp"
#include "index/hnsw_index.hpp"
#include "index/large_block_allocator.hpp"
#include "index/vector_codes.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::view;

// Every kernel this processor runs, for every count of rows a batch can have, with query codes
// up to the largest whose sums fit (as encode_query chooses them) and of either sign.
TEST(VectorCodes, IntegerProductsAreExact) {
    std::vector<std::pair<const char*, CodeDotKernel>> kernels = {{"AVX2", code_dot_batch_avx2}};
    if (avx512_vnni_usable()) kernels.emplace_back("AVX-512", code_dot_batch_avx512);
    std::mt19937_64 rng(1);
    std::uniform_int_distribution<int> row_code(-127, 127);
    for (const size_t stride : {64, 128, 1024, 70016}) {
        const int largest = static_cast<int>(std::min<int64_t>(32767, INT32_MAX / (int64_t(stride) * 127)));
        std::uniform_int_distribution<int> query_code(-largest, largest);
        std::vector<int16_t> query(stride);
        for (auto& c : query) c = static_cast<int16_t>(query_code(rng));
        query[0] = static_cast<int16_t>(-largest);
        query[1] = static_cast<int16_t>(largest);
        std::vector<std::vector<int8_t, LargeBlockAllocator<int8_t, 64>>> rows(kBatchRows);
        const int8_t* pointers[kBatchRows];
        for (size_t r = 0; r < kBatchRows; ++r) {
            rows[r].resize(stride);
            for (auto& c : rows[r]) c = static_cast<int8_t>(row_code(rng));
            pointers[r] = rows[r].data();
        }
        // Rows at either end of the codes' range throughout.
        std::fill(rows[1].begin(), rows[1].end(), int8_t{127});
        std::fill(rows[2].begin(), rows[2].end(), int8_t{-127});
        for (const auto& [name, kernel] : kernels) {
            for (size_t count = 1; count <= kBatchRows; ++count) {
                int32_t out[kBatchRows] = {};
                kernel(query.data(), pointers, count, stride, out);
                for (size_t r = 0; r < count; ++r) {
                    int64_t expected = 0;
                    for (size_t i = 0; i < stride; ++i) expected += int64_t{query[i]} * rows[r][i];
                    EXPECT_EQ(out[r], expected) << name << ", stride " << stride << ", row " << r << " of " << count;
                }
            }
        }
    }
}

TEST(VectorCodes, EachValueRoundsToTheNearestStepAndTheLargestToTheEnd) {
    const auto v = testing::random_vectors(1, 50, 2)[0];
    // The filler 99 shows whether the encoder writes all 64 codes. The 14 beyond the vector's 50
    // values must become 0, or they would add to the products.
    std::vector<int8_t> codes(code_stride(50), 99);
    ASSERT_EQ(codes.size(), 64u);
    const float scale = encode_vector(view(v), codes.size(), codes.data());
    float largest = 0.0f;
    for (const float x : v) largest = std::max(largest, std::fabs(x));
    EXPECT_FLOAT_EQ(scale, largest / 127.0f);
    // Rounding to the nearest step is off by at most half a step; the extra 0.0001 allows for
    // float rounding. With a largest value of 1.27 the step is 0.01, and 0.304 gets code 30, off
    // by 0.004.
    for (size_t i = 0; i < v.size(); ++i) EXPECT_LE(std::fabs(scale * codes[i] - v[i]), scale * 0.5001f);
    EXPECT_TRUE(std::all_of(codes.begin() + 50, codes.end(), [](int8_t c) { return c == 0; }));
    // Exactly one code at the end of the range holds for this seeded vector. Another value within
    // half a step of the largest would reach 127 too, so a new seed may need a new count.
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(), [](int8_t c) { return std::abs(c) == 127; }), 1);
}

// Values half way between two steps round to the even one, in the first eight values (taken
// eight at a time) as in the rest (one by one), for rows and queries alike.
TEST(VectorCodes, HalfStepsRoundToEvenInEveryPosition) {
    const std::vector<float> pattern = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, -0.0f, 126.5f, 3.49f, -3.51f};
    for (const size_t dimension : {size_t{8}, size_t{13}, size_t{30}}) {
        std::vector<float> v(dimension);
        for (size_t i = 0; i < dimension; ++i) v[i] = pattern[i % pattern.size()];
        v[dimension - 1] = 127.0f;  // the largest: a step of exactly 1
        std::vector<int8_t> codes(code_stride(uint32_t(dimension)));
        ASSERT_EQ(encode_vector(view(v), codes.size(), codes.data()), 1.0f);
        QueryCodes query;
        encode_query(view(v), codes.size(), query);
        const float query_step = 127.0f / float(query.codes[dimension - 1]);
        for (size_t i = 0; i < dimension; ++i) {
            EXPECT_EQ(codes[i], static_cast<int8_t>(std::nearbyint(v[i]))) << "row value " << i;
            EXPECT_EQ(query.codes[i], static_cast<int16_t>(std::nearbyint(v[i] / query_step))) << "query value " << i;
        }
    }
}

TEST(VectorCodes, ZeroNonFiniteAndSubnormalVectorsHaveScaleZero) {
    const std::vector<float> cases[] = {
        {0.0f, 0.0f, 0.0f}, {0.0f, INFINITY, 0.0f}, {0.0f, NAN, 0.0f},
        // A NaN beside finite values, as a loaded index.hnsw may hold.
        {1.0f, NAN, -2.0f}, {NAN, 3.0f, 0.5f}, {-INFINITY, 1.0f, NAN},
        // Values so small that a 127th of the largest is 0.
        {0.0f, 0.0f, 4.9e-44f}, {-1e-45f, 0.0f, 1e-45f}};
    // For the subnormal row, 4.9e-44 is 35 times the smallest float, and 35/127 of that smallest
    // float rounds to 0. The filler 5 shows that the codes are cleared even when the scale is 0.
    for (const std::vector<float>& v : cases) {
        std::vector<int8_t> codes(64, 5);
        EXPECT_EQ(encode_vector(view(v), codes.size(), codes.data()), 0.0f);
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int8_t c) { return c == 0; }));
    }
}

// The coarsest case for the integer sums: every query value and every row code at its largest.
TEST(VectorCodes, LongQueriesAreCodedCoarselyEnoughNotToOverflow) {
    // At 384 dimensions the full query range fits: 384 * 32767 * 127 = 1,597,981,056 is below the
    // 32-bit limit of 2,147,483,647. At 70000 dimensions a query code may be at most 241, so the
    // encoder has to use coarser steps.
    for (const uint32_t dimension : {384u, 70000u}) {
        const std::vector<float> ones(dimension, 1.0f);
        const size_t stride = code_stride(dimension);
        QueryCodes query;
        encode_query(view(ones), stride, query);
        std::vector<int8_t> row(stride);
        encode_vector(view(ones), stride, row.data());
        const int8_t* rows[] = {row.data()};
        int32_t out = 0;
        code_dot_batch(query.codes.data(), rows, 1, stride, &out);
        // The lower bounds catch a query coded more coarsely than needed, which would also avoid
        // overflow but lose precision.
        EXPECT_GT(query.codes[0], dimension > 1000 ? 100 : 32000);
        EXPECT_EQ(int64_t{out}, int64_t{dimension} * query.codes[0] * 127);
    }
}

constexpr uint32_t kDimension = 24;
constexpr size_t kCount = 1500;
constexpr size_t kK = 10;

HnswConfig config(DistanceMetric metric, bool quantized) {
    return HnswConfig{.dimension = kDimension, .max_elements = kCount, .m = 8, .ef_construction = 64,
                      .ef_search = 64, .metric = metric, .neighbor_selection = NeighborSelection::Diverse,
                      .quantized_search = quantized};
}

// The seeds are fixed, so each metric is tested on the same vectors and queries, and a recall
// figure can be reproduced.
class QuantizedSearch : public ::testing::TestWithParam<DistanceMetric> {
protected:
    std::vector<std::vector<float>> data = testing::random_vectors(kCount, kDimension, 3);
    std::vector<std::vector<float>> queries = testing::random_vectors(100, kDimension, 4);

    HnswIndex build(bool quantized) const {
        HnswIndex index(config(GetParam(), quantized));
        for (size_t i = 0; i < kCount; ++i) EXPECT_TRUE(index.insert(i + 1, view(data[i])));
        return index;
    }

    // recall@10 of `hits_of` among the vectors `allowed` lets through (ids are positions + 1);
    // every hit must be allowed and carry its exact distance, in the order of the index.
    template <typename Hits, typename Allowed>
    double recall(const Hits& hits_of, const Allowed& allowed) const {
        size_t found = 0;
        for (const auto& query : queries) {
            std::vector<std::pair<float, uint64_t>> exact;
            for (size_t i = 0; i < kCount; ++i) {
                if (!allowed(i + 1)) continue;
                exact.emplace_back(compute_distance(view(query), view(data[i]), GetParam()), i + 1);
            }
            // Pairs sort by distance and then by id, the same tie rule the hits are checked for
            // below. At least kK vectors must be allowed, or the middle iterator would pass the
            // end; the restricted test leaves 300.
            std::partial_sort(exact.begin(), exact.begin() + kK, exact.end());
            std::set<uint64_t> truth;
            for (size_t i = 0; i < kK; ++i) truth.insert(exact[i].second);
            const std::vector<SearchHit> hits = hits_of(query);
            EXPECT_EQ(hits.size(), kK);
            for (size_t i = 0; i < hits.size(); ++i) {
                const auto& [id, distance] = hits[i];
                EXPECT_TRUE(allowed(id));
                // The comparison has no tolerance on purpose: a distance estimated from the codes
                // would differ, so hits have to be rescored on the stored floats.
                EXPECT_EQ(distance, compute_distance(view(query), view(data[id - 1]), GetParam()));
                if (i > 0) {
                    const auto& [previous_id, previous_distance] = hits[i - 1];
                    EXPECT_TRUE(previous_distance < distance || (previous_distance == distance && previous_id < id));
                }
                found += truth.count(id);
            }
        }
        // With 100 queries of 10 hits the divisor is 1000, so the required 0.95 leaves room for 50
        // misses.
        return double(found) / double(queries.size() * kK);
    }
};

TEST_P(QuantizedSearch, FindsTheNearestWithExactDistances) {
    const HnswIndex index = build(true);
    EXPECT_GE(recall([&](const auto& q) { return index.search(view(q), kK); }, [](uint64_t) { return true; }), 0.95);
}

TEST_P(QuantizedSearch, RestrictedSearchesFindTheNearestSelected) {
    const HnswIndex index = build(true);
    std::vector<uint64_t> chosen;
    for (uint64_t id = 1; id <= kCount; id += 5) chosen.push_back(id);
    const NodeSelection among = index.select(chosen);
    // This must describe the same ids as the loop above: 1, 6, 11 up to 1496.
    const auto allowed = [](uint64_t id) { return id % 5 == 1; };
    const auto hits_of = [&](const auto& q) { return index.search_within(view(q), kK, 200, &among); };
    EXPECT_GE(recall(hits_of, allowed), 0.95);
}

// The file does not record the setting: a reload walks as it is told, over the same links.
TEST_P(QuantizedSearch, ReloadsWalkAsTold) {
    const HnswIndex quantized = build(true);
    testing::TempDirectory directory;
    ASSERT_TRUE(quantized.save(directory / "index.hnsw"));
    const auto reload = [&](bool walk_codes) {
        return HnswIndex::load(directory / "index.hnsw",
                               {.neighbor_selection = NeighborSelection::Diverse, .quantized_search = walk_codes});
    };
    auto reloaded_quantized = reload(true);
    auto reloaded_exact = reload(false);
    ASSERT_TRUE(reloaded_quantized && reloaded_exact);
    EXPECT_TRUE(reloaded_quantized->config().quantized_search);
    EXPECT_FALSE(reloaded_exact->config().quantized_search);
    for (const auto& query : queries) {
        // Identical hits are required here, because the same links walked with the same codes must
        // lead to the same result.
        EXPECT_EQ(reloaded_quantized->search(view(query), kK), quantized.search(view(query), kK));
    }
    // The exact reload is held only to recall: walking by exact distances may take another path
    // through the links than the codes did, so its hits can differ from those of the quantized
    // graph.
    const auto exact_hits = [&](const auto& q) { return reloaded_exact->search(view(q), kK); };
    EXPECT_GE(recall(exact_hits, [](uint64_t) { return true; }), 0.95);
}

// GetParam() selects the metric both for building the graph and for the brute-force ranking, so
// each of the three tests runs once per metric against a matching reference.
INSTANTIATE_TEST_SUITE_P(Metrics, QuantizedSearch,
                         ::testing::Values(DistanceMetric::Cosine, DistanceMetric::L2, DistanceMetric::DotProduct,
                                           DistanceMetric::L2Squared));

}  // namespace
}  // namespace qlt
