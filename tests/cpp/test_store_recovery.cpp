// Opening a database after its process died between two syncs: what completed is there, what
// did not is absent, and the graph, the vector file and the metadata table agree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/vector_database.hpp"
#include "storage/vector_store.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::TempDirectory;

constexpr uint32_t kDimension = 4;

// The first and last components carry n, so a vector stored under the wrong id is noticed:
// values_for(5) is {5, 1, 2, -5}.
std::vector<float> values_for(uint64_t n) { return {float(n), 1.0f, float(n % 3), -float(n)}; }

// Borrows the floats, so `values` must outlive the use of the view.
VectorView view(const std::vector<float>& values) { return {values.data(), uint32_t(values.size())}; }

// Carries n and leaves the id to the database, so a test can check which record ended up under
// which id.
Metadata record_for(uint64_t n) {
    Metadata record;
    record.source_file = std::to_string(n);
    return record;
}

DatabaseConfig config_for(const std::filesystem::path& path) {
    DatabaseConfig config;
    config.path = path;
    config.dimension = kDimension;
    return config;
}

// Runs `work` in a child process that must end with die(): the way a killed process ends, no
// destructor runs, so nothing is synced or flushed beyond what `work` itself wrote.
[[noreturn]] void die() { _exit(0); }

// The exit status tells the outcomes apart: 0 for die(), 1 where `work` found a step failing, 2
// where it returned. The work reports through the status because gtest results recorded in the
// child are lost with it.
void in_dying_process(const std::function<void()>& work) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        _exit(2);  // work() returned, so its destructors ran: not the case under test
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

uint64_t add(VectorDatabase& db, uint64_t n) {
    const auto values = values_for(n);
    return *db.add_vector(view(values), record_for(n));
}

VectorDatabase reopened(const std::filesystem::path& path) {
    auto db = open_database(path);
    EXPECT_TRUE(db) << db.error().message;
    // Moves the database out of the Result that wraps it, so the caller owns it.
    return std::move(*db);
}

// `id` and `n` are separate because the two can drift apart: once an add has been cut off, id 3
// holds the values and record of 2.
void expect_whole(VectorDatabase& db, uint64_t id, uint64_t n) {
    const auto vector = db.get_vector(id);
    ASSERT_TRUE(vector) << id;
    EXPECT_EQ(vector->values, values_for(n));
    ASSERT_TRUE(db.get_metadata(id));
    EXPECT_EQ(db.get_metadata(id)->source_file, std::to_string(n));
}

TEST(StoreRecovery, AddsAndRemovalsSinceTheLastSyncSurviveADeadProcess) {
    TempDirectory dir;
    in_dying_process([&] {
        VectorDatabase db(config_for(dir / "db"));
        if (!db.init()) _exit(1);
        for (uint64_t n = 1; n <= 3; ++n) add(db, n);
        // Splits the work: records 1 to 3 are covered by this sync, while the two adds and the
        // removal after it have to be recovered on opening.
        if (!db.sync()) _exit(1);
        add(db, 4);
        add(db, 5);
        if (!db.remove(2)) _exit(1);
        die();
    });
    auto db = reopened(dir / "db");
    // Adds 4 and 5 are put back and the removal of 2 is applied again, which leaves 3 + 2 - 1 = 4
    // records.
    EXPECT_EQ(db.recovery().reinserted, 2u);
    EXPECT_EQ(db.recovery().removed, 1u);
    EXPECT_EQ(db.size(), 4u);
    // record_for() sets no type, so the lookup by type must list the four live records under
    // Unknown.
    EXPECT_EQ(db.find_by_type(DocumentType::Unknown).size(), 4u);
    for (const uint64_t n : {1, 3, 4, 5}) expect_whole(db, n, n);
    EXPECT_FALSE(db.get_vector(2));
    EXPECT_FALSE(db.get_metadata(2));
    // Reading by id does not show that the graph was repaired; finding 5 as the nearest to its own
    // values does.
    const auto hits = db.query_vector(view(values_for(5)), QueryOptions{});
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().id, 5u);
}

TEST(StoreRecovery, AnAddCutOffBeforeItsMetadataIsAbsent) {
    TempDirectory dir;
    {
        VectorDatabase db(config_for(dir / "db"));
        ASSERT_TRUE(db.init());
        add(db, 1);
    }
    // The vector and its placement were written, the metadata line was not.
    in_dying_process([&] {
        // Drives the vector store directly, so the vector of id 2 gets written while the metadata
        // table hears nothing of it.
        VectorStore store(dir / "db", kDimension, 10000, false);
        if (!store.open()) _exit(1);
        const auto values = values_for(2);
        if (!store.add(2, view(values))) _exit(1);
        die();
    });
    auto db = reopened(dir / "db");
    EXPECT_EQ(db.recovery().discarded, 1u);
    EXPECT_EQ(db.size(), 1u);
    EXPECT_FALSE(db.get_vector(2));
    // The cut-off add consumed its id, as a failed add does.
    EXPECT_EQ(add(db, 2), 3u);
    // Id 2 stays used up, so the values of 2 now live under id 3.
    expect_whole(db, 3, 2);
}

TEST(StoreRecovery, DatabaseWithoutSlotRecordsOpensAndSetsAsideLostRecords) {
    TempDirectory dir;
    {
        VectorDatabase db(config_for(dir / "db"));
        ASSERT_TRUE(db.init());
        for (uint64_t n = 1; n <= 3; ++n) add(db, n);
    }
    // As a database written before slots were recorded, whose process died after an add.
    std::filesystem::remove(dir / "db" / "vectors.slots");
    // The added line names id 4, for which there is no vector. Opening must set that line aside
    // and keep the three records that do have one.
    std::ofstream(dir / "db" / "metadata.jsonl", std::ios::app)
        << R"({"asset":"","bias":"","content_hash":"","created_at":0,"date":"","id":4,"source_file":"4","type":10,"updated_at":0})"
        << '\n';
    {
        auto db = reopened(dir / "db");
        // The three vectors found get their slots recorded anew; the line for id 4 is counted as
        // set aside and as skipped.
        EXPECT_EQ(db.recovery().recorded, 3u);
        EXPECT_EQ(db.recovery().set_aside, 1u);
        EXPECT_EQ(db.skipped_metadata_lines(), 1u);
        EXPECT_EQ(db.size(), 3u);
        EXPECT_FALSE(db.get_metadata(4));
        for (uint64_t n = 1; n <= 3; ++n) expect_whole(db, n, n);
    }
    EXPECT_NE(testing::read_file(dir / "db" / "metadata.jsonl.skipped").find(R"("id":4,)"), std::string::npos);
    EXPECT_EQ(testing::read_file(dir / "db" / "metadata.jsonl").find(R"("id":4,)"), std::string::npos);
    // The repair is done once: a second opening finds the slots recorded and no line left to skip.
    auto db = reopened(dir / "db");
    EXPECT_EQ(db.recovery().recorded, 0u);
    EXPECT_EQ(db.skipped_metadata_lines(), 0u);
}

TEST(StoreRecovery, UnreadableMetadataLinesOutliveTheNextRewrite) {
    TempDirectory dir;
    {
        VectorDatabase db(config_for(dir / "db"));
        ASSERT_TRUE(db.init());
        add(db, 1);
        add(db, 2);
    }
    // Well-formed JSON, but a line the table cannot read as a record because of its null price.
    std::ofstream(dir / "db" / "metadata.jsonl", std::ios::app) << "{\"id\": 7, \"gold_price\": null}\n";
    {
        auto db = reopened(dir / "db");
        EXPECT_EQ(db.skipped_metadata_lines(), 1u);
        // The removal and the sync make the table be written anew, without the unreadable line. By
        // then that line must already be in the .skipped file.
        ASSERT_TRUE(db.remove(1));
        ASSERT_TRUE(db.sync());
    }
    // Comparing the whole file shows the line was kept byte for byte and only once.
    EXPECT_EQ(testing::read_file(dir / "db" / "metadata.jsonl.skipped"), "{\"id\": 7, \"gold_price\": null}\n");
    EXPECT_EQ(testing::read_file(dir / "db" / "metadata.jsonl").find("null"), std::string::npos);
}

TEST(StoreRecovery, ZeroDimensionAndNulPathsAreRefusedBeforeAnythingIsCreated) {
    TempDirectory dir;
    DatabaseConfig zero = config_for(dir / "zero");
    zero.dimension = 0;
    VectorDatabase db(zero);
    // The dimension is checked before the directory is made, so a refused init() leaves nothing on
    // disk.
    const auto refused = db.init();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Dimension must be at least 1");
    EXPECT_FALSE(std::filesystem::exists(dir / "zero"));

    // The length 8 is needed: built from the bare literal, the string would end at the NUL and be
    // just "/cut". System calls stop there as well, which is why the test also looks for a
    // directory named "cut".
    const auto cut = create_ostrand_db(dir.path().string() + std::string("/cut\0off", 8));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "Path contains a NUL byte");
    EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
}

}  // namespace
}  // namespace qlt
