// The exact ranking that ends a quantized search compares only the candidates the codes cannot
// rule out; its k nearest must be those of comparing every candidate: the same ids, distances
// and order. Every node is offered, in the order of the codes, for each metric, on spread-out
// vectors and on tight clusters (where the codes are coarse beside the distances), with a zero
// vector and some far larger than the others among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "hnsw_test_support.hpp"
#include "index/bounded_ranking.hpp"
#include "index/graph_walk.hpp"

namespace qlt {
namespace {

using testing::view;

struct Data {
    const char* name;
    uint32_t dimension;
    float spread;  // of the points around 20 centres; 0: no centres, Gaussian points
};

std::vector<std::vector<float>> points(const Data& data, size_t count, uint64_t seed) {
    const auto centres = testing::random_vectors(20, data.dimension, 1);
    auto out = testing::random_vectors(count, data.dimension, seed);
    if (data.spread > 0) {
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t d = 0; d < data.dimension; ++d) out[i][d] = centres[i % 20][d] + data.spread * out[i][d];
        }
    }
    return out;
}

class BoundedRanking : public ::testing::TestWithParam<std::tuple<DistanceMetric, Data>> {};

TEST_P(BoundedRanking, KeepsTheKNearestOfRankingEveryCandidate) {
    const auto [metric, data] = GetParam();
    constexpr size_t kCount = 600;
    auto stored = points(data, kCount, 2);
    std::fill(stored[7].begin(), stored[7].end(), 0.0f);
    for (float& x : stored[8]) x *= 1000.0f;
    NodeTable nodes(data.dimension, metric, 32, 16, /*coded=*/true);
    for (size_t i = 0; i < kCount; ++i) nodes.add(i + 1, 0, view(stored[i]));
    std::vector<NodePos> all(kCount);
    for (NodePos pos = 0; pos < kCount; ++pos) all[pos] = pos;

    for (const auto& query : points(data, 20, 3)) {
        const QueryDistance exact = nodes.distance_from(view(query));
        SearchScratch scratch;
        std::vector<float> keys;
        with_measure(nodes, view(query), exact, scratch, [&](const auto& measure) { measure(all, keys); });
        for (const size_t k : {1, 10, 50}) {
            auto& found = scratch.results;
            found.clear();
            for (NodePos pos = 0; pos < kCount; ++pos) found.push_back({keys[pos], pos, pos});
            std::sort(found.begin(), found.end(), nearer);
            rank_nearest_exactly(nodes, view(query), exact, k, scratch);

            std::vector<Candidate> every;
            for (NodePos pos = 0; pos < kCount; ++pos) every.push_back({nodes.distance(exact, pos), pos, nodes.id(pos)});
            std::sort(every.begin(), every.end(), nearer);
            ASSERT_GE(found.size(), k);
            for (size_t i = 0; i < k; ++i) {
                EXPECT_EQ(found[i].id, every[i].id) << "k " << k << ", place " << i;
                EXPECT_EQ(found[i].distance, every[i].distance) << "k " << k << ", place " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MetricsAndData, BoundedRanking,
    ::testing::Combine(::testing::Values(DistanceMetric::Cosine, DistanceMetric::L2, DistanceMetric::DotProduct,
                                         DistanceMetric::L2Squared),
                       ::testing::Values(Data{"spread", 24, 0.0f}, Data{"tight", 32, 0.01f},
                                         Data{"wide", 384, 0.3f})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_" +
               std::to_string(static_cast<int>(std::get<0>(info.param)));
    });

}  // namespace
}  // namespace qlt
