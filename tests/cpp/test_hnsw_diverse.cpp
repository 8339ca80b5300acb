// Graphs that choose neighbours with the diverse heuristic, on clustered vectors: recall@10
// against brute force, recall after removing three quarters of the vectors (before and after a
// save and load) against a fresh graph over the survivors, walking exactly and over the codes
// of a quantized search; and lists that stay within their bounds, hold no duplicates and, after
// removals, name no removed node.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "core/distance.hpp"
#include "hnsw_test_support.hpp"
#include "index/hnsw_graph.hpp"
#include "index/hnsw_index.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::view;

constexpr uint32_t kDimension = 32;
constexpr size_t kCount = 2000;
constexpr size_t kK = 10;

// Points around 50 centres: each centre drawn from N(0, 1), each point its centre plus
// N(0, 0.1²) noise. The centres are the same for every seed.
std::vector<std::vector<float>> clustered(size_t count, uint64_t seed) {
    const auto centres = testing::random_vectors(50, kDimension, 99);
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::uniform_int_distribution<size_t> pick(0, centres.size() - 1);
    std::vector<std::vector<float>> out(count, std::vector<float>(kDimension));
    for (auto& v : out) {
        const auto& centre = centres[pick(rng)];
        for (uint32_t d = 0; d < kDimension; ++d) v[d] = centre[d] + noise(rng);
    }
    return out;
}

HnswConfig diverse_config(DistanceMetric metric, bool quantized = false) {
    return HnswConfig{.dimension = kDimension, .max_elements = kCount, .m = 8, .ef_construction = 64,
                      .ef_search = 40, .metric = metric, .neighbor_selection = NeighborSelection::Diverse,
                      .quantized_search = quantized};
}

// Ids are positions + 1; `live` says which vectors the graph holds. Each case runs with exact
// and with quantized searches.
class ClusteredSet : public ::testing::TestWithParam<std::tuple<DistanceMetric, bool>> {
protected:
    DistanceMetric metric() const { return std::get<0>(GetParam()); }
    bool quantized() const { return std::get<1>(GetParam()); }

    std::vector<std::vector<float>> data = clustered(kCount, 1);
    std::vector<std::vector<float>> queries = clustered(200, 2);

    std::vector<bool> three_quarters_removed() const {
        std::vector<bool> live(kCount);
        std::mt19937_64 rng(3);
        for (size_t i = 0; i < kCount; ++i) live[i] = rng() % 4 == 0;
        return live;
    }

    double recall(const HnswIndex& index, const std::vector<bool>& live) const {
        size_t found = 0;
        for (const auto& query : queries) {
            std::vector<std::pair<float, uint64_t>> exact;
            for (size_t i = 0; i < kCount; ++i) {
                if (live[i]) exact.emplace_back(compute_distance(view(query), view(data[i]), metric()), i + 1);
            }
            std::partial_sort(exact.begin(), exact.begin() + kK, exact.end());
            std::set<uint64_t> truth;
            for (size_t i = 0; i < kK; ++i) truth.insert(exact[i].second);
            for (const auto& [id, distance] : index.search(view(query), kK)) found += truth.count(id);
        }
        return double(found) / double(queries.size() * kK);
    }

    HnswIndex build(const std::vector<bool>& live) const {
        HnswIndex index(diverse_config(metric(), quantized()));
        for (size_t i = 0; i < kCount; ++i) {
            if (live[i]) EXPECT_TRUE(index.insert(i + 1, view(data[i])));
        }
        return index;
    }
};

TEST_P(ClusteredSet, FindsTheNearestTen) {
    const std::vector<bool> all(kCount, true);
    EXPECT_GE(recall(build(all), all), 0.98);
}

TEST_P(ClusteredSet, KeepsRecallAfterRemovingThreeQuartersAndAfterReloading) {
    const std::vector<bool> all(kCount, true);
    const std::vector<bool> survivors = three_quarters_removed();
    HnswIndex index = build(all);
    for (size_t i = 0; i < kCount; ++i) {
        if (!survivors[i]) ASSERT_TRUE(index.remove(i + 1));
    }
    const double fresh = recall(build(survivors), survivors);
    EXPECT_GE(recall(index, survivors), fresh - 0.02);

    testing::TempDirectory directory;
    ASSERT_TRUE(index.save(directory / "index.hnsw"));
    const auto reloaded = HnswIndex::load(directory / "index.hnsw", {.neighbor_selection = NeighborSelection::Diverse,
                                                                    .quantized_search = quantized()});
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->size(), index.size());
    EXPECT_GE(recall(*reloaded, survivors), fresh - 0.02);
}

INSTANTIATE_TEST_SUITE_P(MetricsAndWalks, ClusteredSet,
                         ::testing::Combine(::testing::Values(DistanceMetric::Cosine, DistanceMetric::L2),
                                            ::testing::Bool()));

// Every live node's lists: no longer than 2·m on layer 0 and m above, no id twice, no entry
// that stands for a removed node.
void expect_sound_lists(const HnswGraph& graph) {
    for (NodePos pos = 0; pos < graph.node_count(); ++pos) {
        if (graph.is_removed(pos)) continue;
        for (int32_t layer = 0; layer <= graph.node_level(pos); ++layer) {
            const auto list = graph.links(pos, layer);
            EXPECT_LE(list.size(), (layer == 0 ? 2 : 1) * graph.config().m);
            std::set<uint64_t> ids;
            for (const NodePos listed : list) {
                EXPECT_FALSE(graph.is_removed(listed)) << "node " << graph.node_id(pos) << ", layer " << layer;
                EXPECT_NE(listed, pos);
                ids.insert(graph.node_id(listed));
            }
            EXPECT_EQ(ids.size(), list.size());
        }
    }
}

TEST(DiverseLists, StayBoundedAndNameOnlyLiveNodesThroughRemovalsAndReinsertions) {
    const auto data = clustered(kCount, 4);
    HnswGraph graph(diverse_config(DistanceMetric::Cosine));
    SearchScratch scratch;
    for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(graph.insert(i + 1, view(data[i]), scratch));
    expect_sound_lists(graph);
    // Removals in random order, the entry point among them, then half of them inserted again.
    std::vector<uint64_t> ids(kCount);
    for (size_t i = 0; i < kCount; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937_64(5));
    ids.resize(kCount * 3 / 4);
    for (const uint64_t id : ids) ASSERT_TRUE(graph.remove(id));
    expect_sound_lists(graph);
    for (size_t i = 0; i < ids.size(); i += 2) ASSERT_TRUE(graph.insert(ids[i], view(data[ids[i] - 1]), scratch));
    expect_sound_lists(graph);
    EXPECT_EQ(graph.size(), kCount / 4 + (ids.size() + 1) / 2);
}

// A graph keeps no table of the nodes that list each node until its first removal, and then
// reads it from the lists: a graph just loaded from its file and the graph that wrote it must
// mend the same removals into the same lists, byte for byte in their next file.
TEST(DiverseLists, AreMendedAlikeByTheGraphThatWroteThemAndByItsReloadedFile) {
    const auto data = clustered(kCount, 6);
    HnswIndex built(diverse_config(DistanceMetric::L2));
    for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(built.insert(i + 1, view(data[i])));
    testing::TempDirectory directory;
    ASSERT_TRUE(built.save(directory / "built.hnsw"));
    auto reloaded = HnswIndex::load(directory / "built.hnsw", {.neighbor_selection = NeighborSelection::Diverse});
    ASSERT_TRUE(reloaded);
    std::vector<uint64_t> ids(kCount);
    for (size_t i = 0; i < kCount; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937_64(7));
    ids.resize(kCount / 2);
    for (const uint64_t id : ids) {
        ASSERT_TRUE(built.remove(id));
        ASSERT_TRUE(reloaded->remove(id));
    }
    ASSERT_TRUE(built.save(directory / "built_after.hnsw"));
    ASSERT_TRUE(reloaded->save(directory / "reloaded_after.hnsw"));
    EXPECT_EQ(testing::read_file(directory / "built_after.hnsw"), testing::read_file(directory / "reloaded_after.hnsw"));
}

}  // namespace
}  // namespace qlt
