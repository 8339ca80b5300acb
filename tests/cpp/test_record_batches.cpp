// Records in batches: what a columnar export reads out, and an import that stores a batch all or
// nothing and keeps the records' own ids only where no id is handed out twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/vector_database.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::TempDirectory;

constexpr uint32_t kDimension = 4;

// The first and last components carry n, so rows of different ids never compare equal:
// values_for(9) is {9, 1, 0, -9}.
std::vector<float> values_for(uint64_t n) { return {float(n), 1.0f, float(n % 3), -float(n)}; }

// source_file repeats the id as text. A test can therefore tell which input record it reads back
// even when the database stored it under another id.
Metadata record_with_id(uint64_t id) {
    Metadata record;
    record.id = id;
    record.source_file = "file " + std::to_string(id);
    return record;
}

// max_elements is a parameter so that a test can make an import run out of capacity part way.
DatabaseConfig config_for(const std::filesystem::path& path, uint64_t max_elements = 1000) {
    DatabaseConfig config;
    config.path = path;
    config.dimension = kDimension;
    config.max_elements = max_elements;
    return config;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
VectorDatabase ready(const DatabaseConfig& config) {
    VectorDatabase db(config);
    EXPECT_TRUE(db.init());
    return db;
}

// Returns the id the database chose; the 0 in the record is not kept as its id.
uint64_t add(VectorDatabase& db, uint64_t n) {
    const auto values = values_for(n);
    return *db.add_vector(VectorView{values.data(), kDimension}, record_with_id(0));
}

// Rows of values_for(id) for each id, and the records carrying those ids.
struct Batch {
    std::vector<float> values;
    std::vector<Metadata> records;

    // Rows are laid end to end in the order of `ids`, so row i belongs to records[i]: {5, 9} gives
    // 8 floats and 2 records.
    explicit Batch(const std::vector<uint64_t>& ids) {
        for (const uint64_t id : ids) {
            const auto row = values_for(id);
            values.insert(values.end(), row.begin(), row.end());
            records.push_back(record_with_id(id));
        }
    }
    // Points into `values` without copying, so the Batch must outlive the call that reads the
    // rows. A temporary Batch passed to import() lives until the end of that full expression.
    VectorRows rows() const { return VectorRows{values.data(), records.size(), kDimension}; }
};

Result<std::vector<uint64_t>> import(VectorDatabase& db, const Batch& batch, bool keep_ids) {
    return db.import_records(batch.rows(), batch.records, std::nullopt, keep_ids);
}

TEST(RecordBatches, KeptIdsAscendAboveEveryIdHandedOut) {
    TempDirectory dir;
    {
        auto db = ready(config_for(dir / "db"));
        for (uint64_t n = 1; n <= 3; ++n) add(db, n);
        // Removing the highest id does not lower highest_id(): it tells what was handed out, not
        // what is still live.
        ASSERT_TRUE(db.remove(3));
        ASSERT_EQ(*db.highest_id(), 3u);
        // 3 was handed out and removed; 5 then 4 does not ascend: refused whole, nothing stored.
        for (const std::vector<uint64_t>& refused : {std::vector<uint64_t>{3}, std::vector<uint64_t>{5, 4},
                                                     std::vector<uint64_t>{6, 6}}) {
            // {6, 6} lies above 3 but repeats an id, so the order asked for is strict.
            const auto result = import(db, Batch(refused), true);
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find("kept ids must ascend above"), std::string::npos);
            EXPECT_EQ(db.size(), 2u);
            EXPECT_EQ(*db.highest_id(), 3u);
        }
        // Gaps are allowed: 4 and 6 to 8 stay unused.
        const auto kept = import(db, Batch({5, 9}), true);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(*kept, (std::vector<uint64_t>{5, 9}));
        EXPECT_EQ(db.get_vector(9)->values, values_for(9));
        EXPECT_EQ(db.get_metadata(9)->source_file, "file 9");
        EXPECT_EQ(add(db, 10), 10u);  // ids go on above the kept ones
    }
    // After reopening, the kept ids count as handed out.
    auto db = open_database(dir / "db");
    ASSERT_TRUE(db);
    EXPECT_EQ(*db->highest_id(), 10u);
    // 7 was never handed out, as it fell in the gap between 5 and 9. It is refused all the same,
    // because the comparison is with the highest id, now 10, and not with the set of ids in use.
    EXPECT_FALSE(import(*db, Batch({7}), true));
    // The same record goes in when its id need not be kept: it gets 10 + 1 = 11, and its
    // source_file still says 7.
    const auto renumbered = import(*db, Batch({7}), false);
    ASSERT_TRUE(renumbered);
    EXPECT_EQ(*renumbered, std::vector<uint64_t>{11});
    EXPECT_EQ(db->get_metadata(11)->source_file, "file 7");
}

TEST(RecordBatches, AFailurePartWayTakesTheWholeBatchOutAndUsesUpItsIds) {
    TempDirectory dir;
    {
        // Room for four with two already stored: the batch's records 0 and 1 fit and record 2 does
        // not.
        auto db = ready(config_for(dir / "db", 4));
        add(db, 1);
        add(db, 2);
        // The second pass fails at record 2 again, which it can do only if the first pass gave
        // back the room its two stored records had taken.
        for (const bool keep_ids : {true, false}) {
            const auto result = import(db, Batch({20, 21, 22}), keep_ids);  // the third exceeds the capacity
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find("Record 2 of the batch"), std::string::npos) << result.error().message;
            EXPECT_NE(result.error().message.find("none of its 3 records was kept"), std::string::npos);
            EXPECT_EQ(db.size(), 2u);
            EXPECT_EQ(db.record_ids({})->size(), 2u);
        }
        EXPECT_FALSE(db.get_metadata(20));
        // The first pass tried 20, 21 and 22 as kept ids, so even 22, which never fitted, counts
        // as used. That this add succeeds also shows there is still room for a third record.
        EXPECT_GT(add(db, 3), 22u);  // ids tried are never handed out again
    }
    auto db = open_database(dir / "db");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->size(), 3u);
    EXPECT_EQ(db->record_ids({})->size(), 3u);
}

TEST(RecordBatches, KeptIdsSurviveAKilledProcess) {
    TempDirectory dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VectorDatabase db(config_for(dir / "db"));
        // A failed gtest assertion in the child would not reach the parent's results, so failure
        // is reported through the exit status.
        if (!db.init() || !import(db, Batch({4, 8}), true)) _exit(1);
        _exit(0);  // no sync, no destructor: as if killed
    }
    int status = 0;
    // `status` holds the child's result only once waitpid has returned the child's pid.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto db = open_database(dir / "db");
    ASSERT_TRUE(db);
    EXPECT_EQ(*db->record_ids({}), (std::vector<uint64_t>{4, 8}));
    EXPECT_EQ(db->get_vector(8)->values, values_for(8));
    // The highest kept id, 8, was recovered too: the next id is 9, not 1 or 3.
    EXPECT_EQ(add(*db, 1), 9u);
}

TEST(RecordBatches, ReadsTheLiveRecordsAskedForWithTheirVectorsInOrder) {
    TempDirectory dir;
    auto db = ready(config_for(dir / "db"));
    for (uint64_t n = 1; n <= 4; ++n) add(db, n);
    ASSERT_TRUE(db.remove(2));
    EXPECT_EQ(*db.record_ids({}), (std::vector<uint64_t>{1, 3, 4}));
    // None of these records sets a date, so the filter matches nothing. That is an empty list, not
    // an error.
    QueryOptions filter;
    filter.date_filter = "none";
    EXPECT_TRUE(db.record_ids(filter)->empty());

    const std::vector<uint64_t> asked{4, 2, 1};
    // The buffer needs a row for each id asked for, live or not. The fill value -7 occurs in
    // neither expected row, so a row left unwritten would fail the comparison below.
    std::vector<float> vectors(asked.size() * kDimension, -7.0f);
    // Rows are packed in the order asked: 4 fills floats 0 to 3 and 1 fills floats 4 to 7. The
    // removed 2 leaves no gap between them, so a row must be matched to batch->ids and not to
    // `asked`.
    const auto batch = db.read_records(asked, vectors, false);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->ids, (std::vector<uint64_t>{4, 1}));  // 2 is removed
    ASSERT_EQ(batch->records.size(), 2u);
    EXPECT_EQ(batch->records[1].id, 1u);
    EXPECT_TRUE(batch->texts.empty());
    const auto first = values_for(4), second = values_for(1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), vectors.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), vectors.begin() + kDimension));
    // Four floats are offered where three ids need 12, so the call fails.
    EXPECT_FALSE(db.read_records(asked, std::span(vectors).first(kDimension), false));  // no room for three
}

}  // namespace
}  // namespace qlt
