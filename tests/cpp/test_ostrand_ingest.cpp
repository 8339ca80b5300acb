// Ingest runs over small output directories. The standard build has no encoder runtime, so every
// file that reaches the database fails with the fixed encoding message; what a run does with
// each file shows in its counters and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/vector_database.hpp"
#include "ingest/ostrand_ingest.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;
using testing::write_file;

constexpr const char* kTextUnsupported = "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
constexpr const char* kImageUnsupported = "Image encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";

// GoogleTest builds a new fixture object for each test, so each starts with its own directory and
// an empty database. The output directory does not exist until add() first creates it.
class OstrandIngestTest : public ::testing::Test {
protected:
    // The body uses EXPECT because ASSERT returns from the function it stands in, which GoogleTest
    // does not allow in a constructor.
    OstrandIngestTest() : db_(config()) { EXPECT_TRUE(db_.init()); }

    DatabaseConfig config() const {
        DatabaseConfig config;
        // The database lies beside the output directory and not inside it, so a run over out()
        // cannot list the database's own files.
        config.path = dir_ / "db";
        config.dimension = 8;
        return config;
    }

    // Writes a file (or, for a name ending in "/", a folder) under the output directory.
    fs::path add(const std::string& name, const std::string& content = "# Title\n") {
        // The slash only marks a folder and is cut off: "Old_Journal.md/" creates and returns
        // out/Old_Journal.md. The returned path is then spelled as in the run's message, which has
        // no trailing slash.
        if (name.ends_with('/')) {
            const fs::path folder = out() / name.substr(0, name.size() - 1);
            fs::create_directories(folder);
            return folder;
        }
        const fs::path path = out() / name;
        fs::create_directories(path.parent_path());
        write_file(path, content);
        return path;
    }

    fs::path out() const { return dir_ / "out"; }

    IngestConfig run_config() const {
        IngestConfig config;
        config.ostrand_output = out();
        return config;
    }

    // A run puts the file's path before the reader's text. The readers called directly return the
    // text alone, so only tests of whole runs use this.
    std::string message(const fs::path& path, const std::string& text) const {
        return path.string() + ": " + text;
    }

    // dir_ has to stay above db_. Members are initialised in declaration order and config() reads
    // dir_ while db_ is being constructed; in the reverse order of destruction, the database goes
    // before its directory.
    TempDirectory dir_;
    VectorDatabase db_;
};

// Messages come in processing order; inside a group that is the directory's order, so each
// group is compared as a sorted range.
void expect_messages(std::vector<std::string> actual, const std::vector<std::vector<std::string>>& groups) {
    auto begin = actual.begin();
    for (std::vector<std::string> group : groups) {
        // This keeps the sort below within the vector when messages are short. ASSERT leaves only
        // this helper, so the calling test still goes on to its next statements.
        ASSERT_GE(actual.end() - begin, std::ptrdiff_t(group.size()));
        // Sorting just this group's slice keeps the order between groups under test. With groups
        // of 2, 3 and 1, a chart message among the first two fails even if all six texts are
        // right.
        std::sort(begin, begin + group.size());
        std::ranges::sort(group);
        EXPECT_TRUE(std::equal(group.begin(), group.end(), begin));
        begin += group.size();
    }
    // Surplus messages after the last group fail here, since the loop has looked only at as many
    // as it expected.
    EXPECT_EQ(begin, actual.end());
}

TEST_F(OstrandIngestTest, EveryFileFailsWithItsMessageAndIsRetriedOnTheNextRun) {
    const fs::path journals[] = {add("Gold_Journal_2025-01-13.md"), add("Silver_Journal_2025-01-14.md")};
    const fs::path charts[] = {add("charts/gold_4h.png", "png"), add("charts/silver_1d.png", "png"),
                               add("charts/gsr.png", "png")};
    const fs::path report = add("reports/weekly_rundown.md");
    const std::vector<std::vector<std::string>> expected = {
        {message(journals[0], kTextUnsupported), message(journals[1], kTextUnsupported)},
        {message(charts[0], kImageUnsupported), message(charts[1], kImageUnsupported),
         message(charts[2], kImageUnsupported)},
        {message(report, kTextUnsupported)},
    };
    OstrandIngest ingest(db_);
    // The same ingest object serves all three runs. Had the first run remembered its failed files
    // as done, the second would count them as skipped and report fewer than six errors.
    for (bool incremental : {true, true, false}) {
        IngestConfig config = run_config();
        config.incremental = incremental;
        const auto stats = ingest.ingest(config);
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->journals_added + stats->charts_added + stats->reports_added, 0u);
        EXPECT_EQ(stats->skipped, 0u);  // only files added successfully are skipped
        EXPECT_EQ(stats->errors, 6u);
        expect_messages(stats->error_messages, expected);
        EXPECT_EQ(ingest.last_stats().error_messages, stats->error_messages);
    }
    EXPECT_EQ(db_.size(), 0u);
}

TEST_F(OstrandIngestTest, NameDecidesTheReader) {
    struct Case {
        const char* entry;
        const char* text;
        const char* content = "# Title\n";
    };
    // The two Gold_Journal.md rows differ only in content. In the last one the first "Gold" is
    // followed by a comma, which the price pattern accepts as a figure. Removing commas leaves an
    // empty string, so the conversion fails before encoding is tried, and the valid $2,345 later
    // in the text is not reached.
    const Case cases[] = {
        {"Old_Journal.md/", "Failed to open journal file"},             // a folder is listed
        {"reports/weekly_journal.md/", "Failed to open journal file"},  // journal reader
        {"reports/weekly.md/", "Failed to open report file"},
        {"reports/notes.md", kTextUnsupported},
        {"charts/gold_3m.png", kTextUnsupported},   // a report word: read as a text report
        {"charts/drawing.png/", kImageUnsupported},  // the chart reader never opens the file
        {"Gold_Journal.md", kTextUnsupported},
        {"Gold_Journal.md", "invalid stof argument", "# Metals\nGold, silver and platinum. Gold: $2,345\n"},
    };
    for (const Case& c : cases) {
        // Each case needs an empty output directory, because exactly one error and one message are
        // expected. On the first pass there is nothing to remove, which remove_all accepts.
        fs::remove_all(out());
        const fs::path path = add(c.entry, c.content);
        OstrandIngest ingest(db_);
        const auto stats = ingest.ingest(run_config());
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->errors, 1u) << c.entry;
        EXPECT_EQ(stats->error_messages, std::vector<std::string>{message(path, c.text)});
    }
}

TEST_F(OstrandIngestTest, FigureConversionErrorsAreCountedAndTheRunGoesOn) {
    // The full stop after "DXY" is taken as the figure, since that pattern allows digits and dots
    // in any mix, and "." alone is no number.
    const fs::path invalid = add("A_Journal.md", "Watch the DXY. It matters.\n");
    // Sixty nines are near 1e60, while the largest float is about 3.4e38, so the text is a valid
    // number that does not fit.
    const fs::path out_of_range = add("B_Journal.md", "Gold: " + std::string(60, '9') + "\n");
    // Both prices convert once the comma is gone, also with CRLF line ends, so this journal gets
    // as far as encoding and fails there.
    const fs::path plain = add("C_Journal.md", "Gold: $2,651.40\r\nSilver: $30.12\r\n");
    OstrandIngest ingest(db_);
    const auto stats = ingest.ingest(run_config());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->errors, 3u);
    expect_messages(stats->error_messages, {{message(invalid, "invalid stof argument"),
                                             message(out_of_range, "stof argument out of range"),
                                             message(plain, kTextUnsupported)}});
    // The run's messages carry only text, so direct calls check the kind of failure. The second
    // call uses the report reader on a journal file, which shows that reports go through the same
    // figure conversion.
    EXPECT_EQ(ingest.ingest_journal(invalid).error().failure, Failure::BadArgument);
    EXPECT_EQ(ingest.ingest_report(out_of_range).error().failure, Failure::OutOfRange);
}

TEST_F(OstrandIngestTest, DirectReadersReturnTheirErrors) {
    const fs::path journal = add("Gold_Journal.md");
    OstrandIngest ingest(db_);
    // All five calls run while this array is being filled. The text readers open the file first,
    // so a missing one gives the open message; the missing chart gives the encoding message
    // instead. The journal passed to ingest_report shows that a direct call does not choose its
    // reader by name.
    const std::pair<Result<uint64_t>, std::string> cases[] = {
        {ingest.ingest_journal(out() / "missing.md"), "Failed to open journal file"},
        {ingest.ingest_report(out() / "missing.md"), "Failed to open report file"},
        {ingest.ingest_journal(journal), kTextUnsupported},
        {ingest.ingest_report(journal), kTextUnsupported},
        {ingest.ingest_chart(out() / "missing.png"), kImageUnsupported},
    };
    for (const auto& [result, text] : cases) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, text);
    }
    EXPECT_EQ(ingest.last_stats().errors, 0u);  // direct calls are not a run
}

TEST_F(OstrandIngestTest, MissingOutputDirectoryGivesAnEmptyRun) {
    OstrandIngest ingest(db_);
    // Nothing has called add(), so out() does not exist. That counts as a successful run with no
    // files, unlike a path that exists but is not a directory, which throws.
    const auto stats = ingest.ingest(run_config());
    ASSERT_TRUE(stats);
    EXPECT_EQ(repr(*stats), "<IngestStats journals=0 charts=0 reports=0 errors=0>");
    EXPECT_TRUE(stats->error_messages.empty());
}

TEST_F(OstrandIngestTest, ListingFailureLeavesTheLastStatistics) {
    add("Gold_Journal.md");
    OstrandIngest ingest(db_);
    ASSERT_TRUE(ingest.ingest(run_config()));
    write_file(dir_ / "plain_file", "");
    IngestConfig config;
    config.ostrand_output = dir_ / "plain_file";
    // The failure leaves as an exception and not through the returned Result. The count of 1
    // checked next comes from the earlier successful run, so statistics must not be replaced
    // before the listing succeeds.
    EXPECT_THROW((void)ingest.ingest(config), fs::filesystem_error);
    EXPECT_EQ(ingest.last_stats().errors, 1u);
}

TEST(IngestStatsRepr, ShowsTheThreeAddedCountersAndErrors) {
    IngestStats stats;
    stats.journals_added = 3;
    stats.charts_added = 5;
    stats.reports_added = 2;
    stats.skipped = 7;
    // Neither the skipped count nor this message may show in the text, and errors stays 0 because
    // repr prints the counter and not the length of the message list.
    stats.error_messages = {"x: y"};
    EXPECT_EQ(repr(stats), "<IngestStats journals=3 charts=5 reports=2 errors=0>");
    // This is the largest unsigned 64-bit value; formatting it through a signed type would print
    // -1.
    stats.errors = 18446744073709551615u;
    EXPECT_EQ(repr(stats), "<IngestStats journals=3 charts=5 reports=2 errors=18446744073709551615>");
}

}  // namespace
}  // namespace qlt
