// Changes made for speed must leave every answer and every file as it was, bit for bit. Graphs
// of each metric and neighbour selection, with and without quantized search, built by single
// and parallel insertions and thinned by removals, answer queries at several breadths and are
// saved; a digest of the hits (ids and distance bits) and of index.hnsw must equal the one
// recorded from the build before the walks were made faster (the AVX2 and AVX-512 forms of the
// code products give the same). A change that means to alter answers records new digests and
// says why.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "index/hnsw_index.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

uint64_t fnv1a(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

struct PinnedCase {
    DistanceMetric metric;
    NeighborSelection selection;
    bool quantized;
    uint64_t digest;
};

class PinnedAnswers : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedAnswers, HitsAndFileAreThoseRecorded) {
    const PinnedCase& pinned = GetParam();
    constexpr uint32_t kDimension = 48;
    constexpr size_t kCount = 1500;
    constexpr size_t kQueries = 50;
    std::mt19937_64 rng(7);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    std::vector<float> data(kCount * kDimension);
    std::vector<float> queries(kQueries * kDimension);
    for (float& x : data) x = gaussian(rng);
    for (float& x : queries) x = gaussian(rng);

    HnswIndex index(HnswConfig{.dimension = kDimension, .max_elements = kCount, .m = 8, .ef_construction = 48,
                               .ef_search = 16, .metric = pinned.metric, .neighbor_selection = pinned.selection,
                               .quantized_search = pinned.quantized});
    for (size_t i = 0; i < 700; ++i) ASSERT_TRUE(index.insert(i + 1, VectorView{data.data() + i * kDimension, kDimension}));
    size_t inserted = 0;
    ASSERT_TRUE(index.insert_rows(701, VectorRows{data.data() + 700 * kDimension, kCount - 700, kDimension}, 4, inserted));
    for (uint64_t id = 1; id <= kCount; id += 5) ASSERT_TRUE(index.remove(id));

    uint64_t digest = 1469598103934665603ull;
    for (const uint64_t ef : {4, 16, 64}) {
        for (size_t q = 0; q < kQueries; ++q) {
            const VectorView query{queries.data() + q * kDimension, kDimension};
            for (const auto& [id, distance] : index.search_within(query, 10, ef, nullptr)) {
                digest = fnv1a(digest, &id, sizeof id);
                digest = fnv1a(digest, &distance, sizeof distance);
            }
        }
    }
    testing::TempDirectory dir;
    ASSERT_TRUE(index.save(dir / "index.hnsw"));
    std::ifstream in(dir / "index.hnsw", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    digest = fnv1a(digest, bytes.data(), bytes.size());
    EXPECT_EQ(digest, pinned.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, PinnedAnswers,
    ::testing::Values(PinnedCase{DistanceMetric::Cosine, NeighborSelection::Nearest, false, 0xfd04f16a46333e27ull},
                      PinnedCase{DistanceMetric::Cosine, NeighborSelection::Nearest, true, 0xf68364716badc924ull},
                      PinnedCase{DistanceMetric::Cosine, NeighborSelection::Diverse, false, 0x4a3f908d459c6385ull},
                      PinnedCase{DistanceMetric::Cosine, NeighborSelection::Diverse, true, 0xc86d9b8322e4e3b6ull},
                      PinnedCase{DistanceMetric::L2, NeighborSelection::Nearest, false, 0x4408be4c6c16576bull},
                      PinnedCase{DistanceMetric::L2, NeighborSelection::Nearest, true, 0x140be3237d291c05ull},
                      PinnedCase{DistanceMetric::L2, NeighborSelection::Diverse, false, 0xa058f01b0ba0a3e7ull},
                      PinnedCase{DistanceMetric::L2, NeighborSelection::Diverse, true, 0x631532e9e54226c6ull},
                      PinnedCase{DistanceMetric::DotProduct, NeighborSelection::Nearest, false, 0x2ad8412b1e44261bull},
                      PinnedCase{DistanceMetric::DotProduct, NeighborSelection::Nearest, true, 0x0ed1305e6673036bull},
                      PinnedCase{DistanceMetric::DotProduct, NeighborSelection::Diverse, false, 0x1eed786eae36f097ull},
                      PinnedCase{DistanceMetric::DotProduct, NeighborSelection::Diverse, true, 0xe67487ee6a875e46ull}));

}  // namespace
}  // namespace qlt
