// A graph that reads its vectors from rows kept outside it (shared_rows.hpp) answers exactly as
// one that keeps its own copies: through searches, insertions that move to a shared row one by
// one, removals (with the repair of a Diverse graph) and rows moved elsewhere. A row that does
// not hold a node's values bit for bit is refused and the node keeps its copy.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "hnsw_test_support.hpp"
#include "index/hnsw_index.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::view;

constexpr uint32_t kDimension = 13;  // rows of 52 bytes in slots of 64: not padded to the slot
// Bytes before row 0 in the buffer: like the vector file's header, a whole number of floats
// (a float read from an address that is not a multiple of 4 is undefined behaviour).
constexpr size_t kRowOffset = 8;

struct Case {
    NeighborSelection selection;
    bool quantized;
};

class SharedRowsTest : public ::testing::TestWithParam<Case> {
protected:
    HnswConfig config() const {
        HnswConfig c;
        c.dimension = kDimension;
        c.m = 6;
        c.ef_construction = 40;
        c.ef_search = 30;
        c.metric = DistanceMetric::L2;
        c.neighbor_selection = GetParam().selection;
        c.quantized_search = GetParam().quantized;
        return c;
    }
    // Writes `v` into row `row` of the buffer (rows of the same size at a stride of 64 bytes).
    void place(size_t row, const std::vector<float>& v) {
        std::memcpy(buffer_.data() + kRowOffset + row * kStride, v.data(), v.size() * sizeof(float));
    }
    SharedRows rows() const { return SharedRows{&start_, kRowOffset, kStride}; }

    static constexpr size_t kStride = 64;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kRowOffset + 1000 * kStride);
    const uint8_t* start_ = buffer_.data();
};

void expect_same_answers(const HnswIndex& own, const HnswIndex& shared, const std::vector<std::vector<float>>& queries) {
    for (const auto& q : queries) {
        EXPECT_EQ(own.search(view(q), 10), shared.search(view(q), 10));
        EXPECT_EQ(own.search_within(view(q), 5, 80, nullptr), shared.search_within(view(q), 5, 80, nullptr));
    }
}

TEST_P(SharedRowsTest, AnswersAsTheGraphWithItsOwnCopies) {
    const auto data = testing::random_vectors(600, kDimension, 11);
    const auto queries = testing::random_vectors(30, kDimension, 12);
    HnswIndex own(config()), shared(config());
    for (size_t i = 0; i < 400; ++i) {
        ASSERT_TRUE(own.insert(i + 1, view(data[i])));
        ASSERT_TRUE(shared.insert(i + 1, view(data[i])));
        place(i, data[i]);
    }
    // Row 3 (id 4) holds other values: that node keeps its copy.
    place(3, data[500]);
    EXPECT_EQ(shared.share_rows(rows(), [](uint64_t id) { return std::optional<uint64_t>(id - 1); }), 1u);
    expect_same_answers(own, shared, queries);

    // Insertions: each node moves to its row once the row holds it.
    for (size_t i = 400; i < 600; ++i) {
        ASSERT_TRUE(own.insert(i + 1, view(data[i])));
        ASSERT_TRUE(shared.insert(i + 1, view(data[i])));
        EXPECT_FALSE(shared.use_shared_row(i + 1, i + 1)) << "a row holding other values is refused";
        place(i, data[i]);
        EXPECT_TRUE(shared.use_shared_row(i + 1, i));
    }
    for (uint64_t id = 2; id <= 600; id += 9) {
        ASSERT_TRUE(own.remove(id));
        ASSERT_TRUE(shared.remove(id));
    }
    expect_same_answers(own, shared, queries);

    // The mapping moves: the same rows at another address.
    std::vector<uint8_t> moved = buffer_;
    start_ = moved.data();
    buffer_.assign(buffer_.size(), 0xFF);
    expect_same_answers(own, shared, queries);

    // The rows of ids 1 to 400 move to free rows (a compaction); their old rows then change.
    const auto row_of = [](uint64_t id) { return std::optional<uint64_t>(id <= 400 ? 1000 - id : id - 1); };
    for (uint64_t id = 1; id <= 400; ++id) {
        std::memcpy(moved.data() + kRowOffset + *row_of(id) * kStride, moved.data() + kRowOffset + (id - 1) * kStride,
                    kStride);
    }
    EXPECT_EQ(shared.share_rows(rows(), row_of), 1u);
    std::fill(moved.begin(), moved.begin() + kRowOffset + 400 * kStride, 0xFF);
    expect_same_answers(own, shared, queries);
    EXPECT_EQ(shared.get_vector(4)->values, data[3]);
    EXPECT_EQ(shared.get_vector(600)->values, data[599]);
}

// Loading a saved graph beside the rows: each node takes its row as it is read when the row
// holds its values, so the vectors are never all copied; a node whose row differs keeps a copy.
TEST_P(SharedRowsTest, ALoadedGraphReadsTheRowsThatHoldItsVectors) {
    const auto data = testing::random_vectors(300, kDimension, 13);
    const auto queries = testing::random_vectors(30, kDimension, 14);
    HnswIndex own(config());
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_TRUE(own.insert(i + 1, view(data[i])));
        place(i, data[i]);
    }
    place(9, data[200]);  // the row of id 10 holds another vector
    testing::TempDirectory directory;
    ASSERT_TRUE(own.save(directory / "index.hnsw"));
    const SharedRowsById shared_rows{rows(), [](uint64_t id) { return std::optional<uint64_t>(id - 1); }};
    auto loaded = HnswIndex::load(directory / "index.hnsw",
                                  {.neighbor_selection = GetParam().selection, .quantized_search = GetParam().quantized},
                                  &shared_rows);
    ASSERT_TRUE(loaded);
    expect_same_answers(own, *loaded, queries);
    EXPECT_EQ(loaded->get_vector(10)->values, data[9]);
    EXPECT_EQ(loaded->share_rows(shared_rows.rows, shared_rows.row_of), 1u) << "only id 10 keeps a copy";
}

INSTANTIATE_TEST_SUITE_P(Graphs, SharedRowsTest,
                         ::testing::Values(Case{NeighborSelection::Nearest, false},
                                           Case{NeighborSelection::Nearest, true},
                                           Case{NeighborSelection::Diverse, false},
                                           Case{NeighborSelection::Diverse, true}),
                         [](const auto& info) {
                             return std::string(info.param.selection == NeighborSelection::Diverse ? "Diverse"
                                                                                                   : "Nearest") +
                                    (info.param.quantized ? "Quantized" : "Exact");
                         });

}  // namespace
}  // namespace qlt
