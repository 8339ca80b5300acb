// index.hnsw: layout, round trips, the version 1 layout, refusal of damaged files and
// reporting of write failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "hnsw_test_support.hpp"
#include "index/hnsw_file.hpp"
#include "index/hnsw_index.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;
using testing::random_vectors;
using testing::view;

// Saves indexes, loads them back and checks bytes, settings and search results, then feeds the
// loader files that are damaged, crafted or cut short. Tests that write work in a directory of
// their own from the HnswFile fixture, while ready-made inputs are read from this corpus
// directory. Most round trips start at filled_index, whose fixed seeds make its contents
// repeatable, and end by comparing searches bit for bit or the file with its rewrite. The layout
// tests read fields at fixed offsets, so a change of the format has to be made there too.
const fs::path kCorpus = fs::path(QLT_TEST_DATA_DIR) / "hnsw";

// A file that cannot be opened reads as an empty string, so callers assert that the save succeeded
// first.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // caller loads the file. Truncating matters where a shorter file replaces a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes because fields are packed and may be unaligned, such as the 8-byte one at
// offset 21. The caller must keep offset plus the size of T within the string.
template <typename T>
T field_at(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class HnswFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        dir_ = fs::path(::testing::TempDir()) / ("hnsw_file_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // A parameterised test's name contains a slash, as in LoadsTheSameGraph/0, so the parent
        // directory may have to be made as well.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Ids are multiples of `id_step`, by default 10, 20 and so on, which leaves gaps between them.
// `count` must stay within the 5000 elements of the config, or the inserts fail the test.
HnswIndex filled_index(size_t count, uint32_t dim, uint64_t m, DistanceMetric metric = DistanceMetric::Cosine,
                       uint64_t id_step = 10) {
    HnswIndex index(HnswConfig{.dimension = dim, .max_elements = 5000, .m = m, .ef_construction = 32,
                               .ef_search = 20, .metric = metric, .seed = 3});
    const auto data = random_vectors(count, dim, 21);
    for (uint64_t id = 1; id <= count; ++id) EXPECT_TRUE(index.insert(id * id_step, view(data[id - 1])));
    return index;
}

// `a` is the expected side and `b` the one under test; distances are compared by their bits, so a
// rounding difference fails.
void expect_same_searches(const HnswIndex& a, const HnswIndex& b, uint32_t dim) {
    for (const auto& q : random_vectors(40, dim, 22)) {
        const auto got = b.search(view(q), 10), want = a.search(view(q), 10);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first);
            EXPECT_EQ(std::bit_cast<uint32_t>(got[i].second), std::bit_cast<uint32_t>(want[i].second));
        }
    }
}

TEST_F(HnswFile, RoundTripKeepsResultsAndBytes) {
    const HnswIndex index = filled_index(400, 12, 4, DistanceMetric::L2);
    const fs::path first = dir_ / "index.hnsw", second = dir_ / "again.hnsw";
    ASSERT_TRUE(index.save(first));
    auto loaded = HnswIndex::load(first);
    ASSERT_TRUE(loaded) << loaded.error().message;
    expect_same_searches(index, *loaded, 12);
    EXPECT_EQ(loaded->size(), 400u);
    EXPECT_EQ(loaded->max_id(), 4000u);
    EXPECT_EQ(loaded->stats().index_size_bytes, index.stats().index_size_bytes);
    const HnswConfig& c = loaded->config();
    EXPECT_EQ(std::tie(c.dimension, c.max_elements, c.m, c.ef_construction, c.ef_search, c.metric, c.seed),
              std::tie(index.config().dimension, index.config().max_elements, index.config().m,
                       index.config().ef_construction, index.config().ef_search, index.config().metric,
                       index.config().seed));
    // Saving the loaded index again also covers what searches may not reveal, such as the order of
    // nodes and of list entries.
    ASSERT_TRUE(loaded->save(second));
    EXPECT_EQ(read_bytes(first), read_bytes(second));
    // A successful save must leave no temporary file beside its target.
    EXPECT_FALSE(fs::exists(dir_ / "index.hnsw.tmp"));
}

// Links are resolved by a flat table when the ids are close together and by the graph's own
// lookup when they are scattered; both give back the same graph.
class HnswFileIdSpread : public HnswFile, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(HnswFileIdSpread, LoadsTheSameGraph) {
    const HnswIndex index = filled_index(400, 12, 4, DistanceMetric::L2, GetParam());
    const fs::path first = dir_ / "index.hnsw", second = dir_ / "again.hnsw";
    ASSERT_TRUE(index.save(first));
    auto loaded = HnswIndex::load(first);
    ASSERT_TRUE(loaded) << loaded.error().message;
    expect_same_searches(index, *loaded, 12);
    ASSERT_TRUE(loaded->save(second));
    EXPECT_EQ(read_bytes(first), read_bytes(second));
}

// With 400 nodes the ids reach 400, 2800 and 400·2^40, from fully dense to widely scattered, and
// the largest still fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(Steps, HnswFileIdSpread, ::testing::Values(1, 7, uint64_t{1} << 40));

// The fields lie back to back without padding: the single metric byte at 20 puts the next 8-byte
// field at 21. Offsets 53 and 73 hold the same number of nodes.
TEST_F(HnswFile, HeaderFieldsAtTheirOffsets) {
    HnswIndex index = filled_index(30, 5, 3, DistanceMetric::DotProduct);
    // Differs from the 20 given at construction, so the check at offset 37 shows which of the two
    // is saved.
    index.set_ef_search(77);
    ASSERT_TRUE(index.save(dir_ / "index.hnsw"));
    const std::string bytes = read_bytes(dir_ / "index.hnsw");
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x54\x4C\x51\x00", 4));
    EXPECT_EQ(field_at<uint32_t>(bytes, 4), 2u);
    EXPECT_EQ(field_at<uint32_t>(bytes, 8), 5u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 12), 3u);
    EXPECT_EQ(field_at<uint8_t>(bytes, 20), 2u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 21), 5000u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 29), 32u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 37), 77u);  // the current search breadth
    EXPECT_EQ(field_at<uint64_t>(bytes, 45), 3u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 53), 30u);
    EXPECT_EQ(field_at<uint64_t>(bytes, 73), 30u);
}

// Walks the node records: each is id, level, the vector, then one counted list per layer 0
// to level, and the last one ends exactly at the end of the file.
TEST_F(HnswFile, EveryLayerOfANodeHasItsListBlock) {
    const HnswIndex index = filled_index(300, 3, 2);
    ASSERT_TRUE(index.save(dir_ / "index.hnsw"));
    const std::string bytes = read_bytes(dir_ / "index.hnsw");
    // Node records start right after the 81-byte header.
    size_t offset = 81, level_two_nodes = 0;
    uint64_t listed = 0;
    for (uint64_t n = 0; n < field_at<uint64_t>(bytes, 73); ++n) {
        const auto level = field_at<int32_t>(bytes, offset + 8);
        // Skips the 8-byte id, the 4-byte level and three 4-byte floats. A node on layer 0 with 4
        // neighbours takes 24 bytes here and 4 + 32 for its list, 60 in all.
        offset += 12 + 4 * 3;
        if (level == 2) ++level_two_nodes;
        for (int32_t layer = 0; layer <= level; ++layer) {
            const auto count = field_at<uint32_t>(bytes, offset);
            offset += 4 + 8 * count;
            listed += count;
        }
    }
    EXPECT_EQ(offset, bytes.size());
    // Makes sure the walk met nodes with several list blocks; with layer 0 alone the test would
    // show little.
    EXPECT_GT(level_two_nodes, 0u);
    // Each listed id counts as 8 bytes in the statistics, the width it has in the file; the counts
    // before the lists are left out.
    EXPECT_EQ(8 * listed, index.stats().index_size_bytes);
}

TEST_F(HnswFile, EmptyIndexRoundTrip) {
    const HnswIndex index(HnswConfig{.dimension = 7, .m = 5, .metric = DistanceMetric::L2Squared});
    ASSERT_TRUE(index.save(dir_ / "index.hnsw"));
    // The header alone: an empty index writes no node records.
    EXPECT_EQ(fs::file_size(dir_ / "index.hnsw"), 81u);
    auto loaded = HnswIndex::load(dir_ / "index.hnsw");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->size(), 0u);
    EXPECT_EQ(loaded->config().dimension, 7u);
    EXPECT_EQ(loaded->config().m, 5u);
    EXPECT_EQ(loaded->config().metric, DistanceMetric::L2Squared);
    EXPECT_TRUE(loaded->search(view(std::vector<float>(7, 1.0f)), 3).empty());
}

// Removed nodes are not written; lists that named them drop those entries, so the loaded
// index holds exactly the live nodes and they stay searchable.
TEST_F(HnswFile, RemovedNodesStayRemoved) {
    HnswIndex index = filled_index(300, 6, 4);
    // Removes 10, 40, 70 and so on up to 2980, 100 of the 300 nodes.
    for (uint64_t id = 10; id <= 3000; id += 30) ASSERT_TRUE(index.remove(id));
    // The query vector is a temporary that lives to the end of this statement, long enough for the
    // search that views it.
    const auto first_hit = index.search(view(random_vectors(1, 6, 23)[0]), 1);
    ASSERT_TRUE(index.remove(first_hit[0].first));
    ASSERT_TRUE(index.save(dir_ / "index.hnsw"));
    const std::string bytes = read_bytes(dir_ / "index.hnsw");
    // Both counts in the header must give the live nodes, 199 after the 101 removals.
    EXPECT_EQ(field_at<uint64_t>(bytes, 53), index.size());
    EXPECT_EQ(field_at<uint64_t>(bytes, 73), index.size());

    auto loaded = HnswIndex::load(dir_ / "index.hnsw");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->size(), index.size());
    EXPECT_FALSE(loaded->get_vector(10).has_value());
    EXPECT_FALSE(loaded->get_vector(first_hit[0].first).has_value());
    EXPECT_EQ(loaded->get_vector(20)->values, index.get_vector(20)->values);
    // A breadth and k above the 199 live nodes let the search return as many as it can reach, so a
    // removed id would have every chance to show up.
    loaded->set_ef_search(400);
    for (const auto& q : random_vectors(30, 6, 24)) {
        const auto hits = loaded->search(view(q), 400);
        EXPECT_FALSE(hits.empty());
        for (const auto& hit : hits) EXPECT_TRUE(index.get_vector(hit.first).has_value());
    }
    // A removed id is free again after loading, so inserting it must not be refused as a
    // duplicate.
    EXPECT_TRUE(loaded->insert(10, view(random_vectors(1, 6, 25)[0])));
}

// Checks load and save against bytes kept in the corpus: a mistake made alike in both would pass a
// plain round trip but show up here.
TEST_F(HnswFile, WrittenByIndependentWriterReadsAndRewritesIdentically) {
    auto loaded = HnswIndex::load(kCorpus / "v2_three_levels.hnsw");
    ASSERT_TRUE(loaded) << loaded.error().message;
    const HnswConfig& c = loaded->config();
    EXPECT_EQ(std::tie(c.dimension, c.m, c.metric, c.max_elements, c.ef_construction, c.ef_search, c.seed),
              std::make_tuple(3u, uint64_t{2}, DistanceMetric::L2, uint64_t{10}, uint64_t{8}, uint64_t{5}, uint64_t{42 - 35}));
    EXPECT_EQ(loaded->size(), 4u);
    EXPECT_EQ(loaded->max_id(), 12u);
    const std::vector<float> q{0.9f, 0.1f, 0.0f};
    // The stored search breadth of 5 covers all four nodes, so each of them must be reached.
    const auto hits = loaded->search(view(q), 4);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].first, 9u);
    ASSERT_TRUE(loaded->save(dir_ / "index.hnsw"));
    EXPECT_EQ(read_bytes(dir_ / "index.hnsw"), read_bytes(kCorpus / "v2_three_levels.hnsw"));
}

// The older header has no fields for some settings, so the expected values pin the defaults that
// loading fills in; changing a default changes how such files load.
TEST_F(HnswFile, VersionOneTakesDefaultsForMissingFields) {
    auto loaded = HnswIndex::load(kCorpus / "v1_two_nodes.hnsw");
    ASSERT_TRUE(loaded) << loaded.error().message;
    const HnswConfig& c = loaded->config();
    EXPECT_EQ(c.dimension, 4u);
    EXPECT_EQ(c.m, 8u);
    EXPECT_EQ(c.metric, DistanceMetric::Cosine);
    EXPECT_EQ(c.max_elements, 1000000u);
    EXPECT_EQ(c.ef_construction, 200u);
    EXPECT_EQ(c.ef_search, 50u);
    EXPECT_EQ(c.seed, 42u);
    EXPECT_EQ(loaded->get_vector(1)->values, (std::vector<float>{1, 0, 0, 0}));  // record at offset 49
    EXPECT_EQ(loaded->get_vector(2)->values, (std::vector<float>{0, 1, 0, 0}));
    const std::vector<float> q{0.1f, 1.0f, 0.0f, 0.0f};
    // By cosine the query lies close to vector 2, with a similarity of about 0.995 against about
    // 0.1 for vector 1.
    EXPECT_EQ(loaded->search(view(q), 2)[0].first, 2u);
}

// `message` is compared as a whole, so rewording an error in the loader means changing its row
// here.
struct DamagedFile {
    const char* name;
    ErrorCode code;
    const char* message;
};

class HnswDamagedFile : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(HnswDamagedFile, IsRefusedWithItsMessage) {
    const auto result = HnswIndex::load(kCorpus / GetParam().name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GetParam().code);
    EXPECT_EQ(result.error().message, GetParam().message);
}

constexpr auto kFormat = ErrorCode::InvalidFormat;
INSTANTIATE_TEST_SUITE_P(
    Corpus, HnswDamagedFile,
    ::testing::Values(
        DamagedFile{"bad_magic.hnsw", kFormat, "Invalid file format"},
        DamagedFile{"empty.hnsw", kFormat, "Invalid file format"},
        DamagedFile{"version3.hnsw", kFormat, "Unsupported file version: 3"},
        DamagedFile{"truncated_in_node.hnsw", kFormat, "Corrupt index file: unexpected end of file"},
        DamagedFile{"zero_dimension.hnsw", kFormat, "Corrupt index file: dimension is 0"},
        DamagedFile{"negative_node_level.hnsw", kFormat, "Corrupt index file: negative level"},
        DamagedFile{"huge_node_count.hnsw", kFormat, "Corrupt index file: node count exceeds the file size"},
        DamagedFile{"huge_list_length.hnsw", kFormat, "Corrupt index file: neighbour list longer than the file"},
        DamagedFile{"dangling_neighbour.hnsw", kFormat, "Corrupt index file: neighbour list names an id with no node"},
        DamagedFile{"missing_entry_point.hnsw", kFormat, "Corrupt index file: entry point names no node"},
        DamagedFile{"top_layer_above_nodes.hnsw", kFormat, "Corrupt index file: top layer above every node"},
        DamagedFile{"entry_point_below_top.hnsw", kFormat, "Corrupt index file: entry point not on the top layer"},
        DamagedFile{"trailing_bytes.hnsw", kFormat, "Corrupt index file: data after the last node"},
        DamagedFile{"does_not_exist.hnsw", ErrorCode::IoError, "Failed to open file for reading"}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) {
        // Test names may not contain a dot, so the extension is cut off: bad_magic.hnsw becomes
        // bad_magic.
        std::string name = info.param.name;
        return name.substr(0, name.find('.'));
    });

// A file of `nodes` nodes of dimension 1 on layer 0, whose first node lists `list_length`
// neighbours (the ids in turn) and the others none.
std::string file_with_one_long_list(uint64_t m, uint32_t nodes, uint32_t list_length) {
    std::string bytes;
    // Appends the raw bytes of its argument, so the argument's type sets the width of the field;
    // that is why each number is cast. The comma operator keeps the calls in order.
    const auto put = [&](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(kHnswFileMagic), put(uint32_t{2}), put(uint32_t{1}), put(m), put(uint8_t{1});
    put(uint64_t{100000}), put(uint64_t{200}), put(uint64_t{50}), put(uint64_t{42});
    // The end of the header: live nodes, top layer 0, entry point 1 and the number of records. It
    // must agree with the records below, so that only the long list can be refused.
    put(uint64_t{nodes}), put(int32_t{0}), put(uint64_t{1}), put(uint64_t{nodes});
    for (uint32_t i = 1; i <= nodes; ++i) {
        put(uint64_t{i}), put(int32_t{0}), put(float(i));
        put(i == 1 ? list_length : 0u);
        // Ids repeat once the list is longer than `nodes`: with 8 nodes the ninth entry is id 1
        // again. The first node's own id is listed too.
        for (uint32_t k = 0; i == 1 && k < list_length; ++k) put(uint64_t{k % nodes + 1});
    }
    return bytes;
}

// Every node is given room for the longest layer-0 list, so a crafted long list would make a
// small file take gigabytes: a list beyond its layer's bound (2·m), or lists that would take
// memory out of proportion to the file under a crafted m, are refused.
TEST_F(HnswFile, ListsBeyondTheirBoundAreRefused) {
    // With m = 2 layer 0 allows 4 entries, so 4 load and 5 do not. In the last case the huge m
    // lets 1000 entries pass that bound, but room for 1000 in each of 17000 nodes is 17 million
    // entries, from a file of 348081 bytes.
    const struct {
        uint64_t m;
        uint32_t nodes, list_length;
        const char* message;
    } cases[] = {
        {2, 8, 4, nullptr},
        {2, 8, 5, "Corrupt index file: neighbour list longer than its layer allows"},
        {uint64_t{1} << 40, 17000, 1000, "Corrupt index file: neighbour lists too long for the size of the file"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir_ / "crafted.hnsw";
        std::ofstream(path, std::ios::binary) << file_with_one_long_list(c.m, c.nodes, c.list_length);
        const auto loaded = HnswIndex::load(path);
        // A null message marks the case that must load.
        if (c.message == nullptr) {
            EXPECT_TRUE(loaded) << loaded.error().message;
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, ErrorCode::InvalidFormat);
        EXPECT_EQ(loaded.error().message, c.message);
    }
}

// Every truncation of a valid file is refused; every single-byte change is either refused or
// gives an index that can be searched, inserted into and saved again.
TEST_F(HnswFile, CorruptionSweepNeverCrashes) {
    // Kept small because each byte of each source costs one load for its truncation and three more
    // for its changes.
    HnswIndex small = filled_index(12, 3, 2);
    ASSERT_TRUE(small.remove(30));
    ASSERT_TRUE(small.save(dir_ / "small.hnsw"));
    const fs::path damaged = dir_ / "damaged.hnsw";
    for (const fs::path& source : {dir_ / "small.hnsw", kCorpus / "v2_three_levels.hnsw", kCorpus / "v1_two_nodes.hnsw"}) {
        const std::string bytes = read_bytes(source);
        // Stops one short of the full length, which is the valid file itself; length 0 tries an
        // empty one.
        for (size_t length = 0; length < bytes.size(); ++length) {
            write_bytes(damaged, bytes.substr(0, length));
            const auto result = HnswIndex::load(damaged);
            ASSERT_FALSE(result) << source << " cut at " << length;
            EXPECT_TRUE(result.error().code == ErrorCode::InvalidFormat || result.error().code == ErrorCode::IoError);
        }
        for (size_t offset = 0; offset < bytes.size(); ++offset) {
            // Flips the lowest bit, the highest bit or all eight: a byte 0x02 becomes 0x03, 0x82
            // or 0xFD. This gives small steps, sign changes and large jumps in the numbers.
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string changed = bytes;
                changed[offset] = static_cast<char>(changed[offset] ^ flip);
                write_bytes(damaged, changed);
                auto result = HnswIndex::load(damaged);
                if (!result) {
                    // The file exists and can be read, so a refusal has to blame its contents, not
                    // the reading.
                    EXPECT_TRUE(result.error().code == ErrorCode::InvalidFormat) << result.error().message;
                    continue;
                }
                // The changed byte may lie in the dimension, so the query takes its length from
                // the loaded config. The insert below may be refused, for instance when the
                // capacity was changed; only the save has to succeed.
                const std::vector<float> q(result->config().dimension, 0.5f);
                result->search(view(q), 5);
                result->stats();
                (void)result->insert(999999, view(q));
                EXPECT_TRUE(result->save(dir_ / "resaved.hnsw"));
            }
        }
    }
}

TEST_F(HnswFile, OpenFailuresKeepTheirMessages) {
    const HnswIndex index = filled_index(5, 3, 2);
    // One target lies in a directory that does not exist, the other is itself a directory; both
    // must give the same error.
    for (const fs::path& target : {dir_ / "missing_dir" / "index.hnsw", dir_}) {
        const auto result = index.save(target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::IoError);
        EXPECT_EQ(result.error().message, "Failed to open file for writing");
    }
}

// A write that fails after the open (here: the process's file size limit, as a full disk
// would) is reported, and the file saved before stays intact.
TEST_F(HnswFile, WriteFailureIsReportedAndOldFileKept) {
    const fs::path path = dir_ / "index.hnsw";
    // Three small nodes fit well within the 1024 bytes allowed later, while the 200 nodes saved
    // under the limit need 12800 bytes for their vectors alone.
    ASSERT_TRUE(filled_index(3, 3, 2).save(path));
    const std::string before = read_bytes(path);

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error that save can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // Only the soft limit is lowered, so the process can raise it again without special rights.
    limited.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = filled_index(200, 16, 4).save(path);
    // Restored before any assertion, since a failed one leaves the test at once and the limit
    // would then hold for every later test in the process.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to write file");
    EXPECT_EQ(read_bytes(path), before);
    // The failed save must also clear away its partly written temporary file.
    EXPECT_FALSE(fs::exists(dir_ / "index.hnsw.tmp"));
}

}  // namespace
}  // namespace qlt
