// The file-level helpers of the ingest: listing the output directory, reading a text file and
// the metadata of a chart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ingest/chart_metadata.hpp"
#include "ingest/pipeline_listing.hpp"
#include "ingest/text_file.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;
using testing::write_file;

// Creates the entries under `root`; a name ending in "/" is a folder.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const fs::path path = root / entry;
        if (entry.ends_with('/')) {
            fs::create_directories(path);
        } else {
            // Parents are made on demand, so a file may be named without its folder, and a folder
            // that already exists is left as it is.
            fs::create_directories(path.parent_path());
            write_file(path, "# " + entry + "\n");
        }
    }
}

// 0 for the output directory itself, 1 for "charts", 2 for "reports".
int group_of(const fs::path& path, const fs::path& root) {
    if (path.parent_path() == root) return 0;
    // Anything outside the root and charts counts as 2, so a stray path from archive would still
    // reach the comparison of names and fail there.
    return path.parent_path().filename() == "charts" ? 1 : 2;
}

// The listing relative to `root`. The groups must come journals, charts, reports; the order
// inside a group is the directory's own, so it is sorted here.
std::vector<std::string> listing(const fs::path& root, const IngestConfig& config) {
    std::vector<std::pair<int, std::string>> ranked;
    for (const fs::path& path : collect_files(config)) {
        ranked.emplace_back(group_of(path, root), path.lexically_relative(root).generic_string());
    }
    // Checked before the sort below, which would hide a wrong group order, and by group alone: 0,
    // 0, 1, 2 passes and 0, 1, 0 fails.
    EXPECT_TRUE(std::ranges::is_sorted(ranked, {}, [](const auto& entry) { return entry.first; }));
    std::ranges::sort(ranked);
    std::vector<std::string> names;
    for (auto& [group, name] : ranked) names.push_back(std::move(name));
    return names;
}

const std::vector<std::string> kOutputTree = {
    "Gold_Journal_2024-01-15.md",
    "Journal_2024-01-09.md",
    "Journal_2024-01-10.md",
    "Journal_notes.md",
    "journal_2024-01-15.md",  // lower-case "journal"
    "Silver_Journal.MD",      // extensions are case-sensitive
    "Journal_2024-01-20.txt",
    "notes.md",               // no "Journal" in the name
    "Old_Journal.md/",        // a folder: only the name decides
    "archive/Deep_Journal.md",  // no recursion
    "charts/gold_4h.png",
    "charts/silver_2024-01-05.png",
    "charts/dxy.PNG",
    "charts/readme.md",
    "charts/old/vix.png",
    "reports/weekly_rundown_2024-01-12.md",
    "reports/economic_calendar.md",
    "reports/notes.MD",
    "reports/gold.png",
};

// A since_date of nullopt leaves dates out of the choice; expected is written in the order
// listing() gives, by group and then by name.
struct ListingCase {
    const char* name;
    bool journals, charts, reports;
    std::optional<std::string> since_date;
    std::vector<std::string> expected;
};

TEST(CollectFiles, TakesOnlyWhatTheNamesSelect) {
    TempDirectory dir;
    make_tree(dir.path(), kOutputTree);
    // Written in byte order, as listing() sorts: the capitals run G, J, O, and digits come before
    // letters, so Journal_2024-01-10.md stands ahead of Journal_notes.md.
    const std::vector<std::string> journals = {"Gold_Journal_2024-01-15.md", "Journal_2024-01-09.md",
                                               "Journal_2024-01-10.md", "Journal_notes.md",
                                               "Old_Journal.md"};
    const std::vector<std::string> charts = {"charts/gold_4h.png", "charts/silver_2024-01-05.png"};
    const std::vector<std::string> reports = {"reports/economic_calendar.md",
                                              "reports/weekly_rundown_2024-01-12.md"};
    auto join = [](std::vector<std::vector<std::string>> groups) {
        std::vector<std::string> all;
        for (auto& group : groups) all.insert(all.end(), group.begin(), group.end());
        return all;
    };
    // Dates compare as text and the bound is inclusive: since 2024-01-10 the journal of that day
    // stays, while that of 2024-01-09 and the silver chart of 2024-01-05 drop out. A bare 2024
    // keeps the dated journals because a prefix sorts before the longer string. Names without a
    // date pass, so they alone remain for 2025-01-01.
    const ListingCase cases[] = {
        {"everything", true, true, true, std::nullopt, join({journals, charts, reports})},
        {"journals only", true, false, false, std::nullopt, journals},
        {"charts only", false, true, false, std::nullopt, charts},
        {"reports only", false, false, true, std::nullopt, reports},
        {"nothing", false, false, false, std::nullopt, {}},
        {"since 2024-01-10", true, true, true, "2024-01-10",
         {"Gold_Journal_2024-01-15.md", "Journal_2024-01-10.md", "Journal_notes.md", "Old_Journal.md",
          "charts/gold_4h.png", "reports/economic_calendar.md", "reports/weekly_rundown_2024-01-12.md"}},
        {"since a prefix of every date", true, false, false, "2024", journals},
        {"since after every date", true, false, false, "2025-01-01", {"Journal_notes.md", "Old_Journal.md"}},
    };
    for (const ListingCase& c : cases) {
        IngestConfig config;
        config.ostrand_output = dir.path();
        config.include_journals = c.journals;
        config.include_charts = c.charts;
        config.include_reports = c.reports;
        config.since_date = c.since_date;
        EXPECT_EQ(listing(dir.path(), config), c.expected) << c.name;
    }
}

TEST(CollectFiles, MissingPlacesGiveNothing) {
    TempDirectory dir;
    IngestConfig config;
    config.ostrand_output = dir / "missing";
    EXPECT_TRUE(collect_files(config).empty());
    config.ostrand_output = dir.path();  // exists, but has no charts or reports folder
    EXPECT_TRUE(collect_files(config).empty());
    // An empty path also counts as a missing place and gives an empty list instead of an error.
    config.ostrand_output.clear();
    EXPECT_TRUE(collect_files(config).empty());
}

// A place that exists but cannot be listed is an error, unlike a missing one. The second root can
// be listed itself, so there the exception has to come from its charts entry.
TEST(CollectFiles, ListingFailureThrows) {
    TempDirectory dir;
    write_file(dir / "plain_file", "not a directory");
    make_tree(dir / "out", {"charts"});  // "charts" is a file here
    for (const fs::path& root : {dir / "plain_file", dir / "out"}) {
        IngestConfig config;
        config.ostrand_output = root;
        EXPECT_THROW(collect_files(config), fs::filesystem_error) << root;
    }
}

TEST(ReadTextFile, TurnsEachCrLfPairIntoLf) {
    TempDirectory dir;
    const std::string long_line(65535, 'a');  // puts a CR LF pair across the read buffer's edge
    // The long line puts CR at index 65535 and LF at 65536, so reads of 64 KiB would split the
    // pair. In the fourth case the first CR is lone and only the second pairs up; the CR LF this
    // leaves is not folded again. The last strings carry explicit lengths, 10 and 9, because
    // construction from a plain literal would stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n\r", "a\rb\n\r"},  // lone CRs stay
        {"\r\r\n\n", "\r\n\n"},
        {"end\r", "end\r"},
        {long_line + "\r\n" + "z", long_line + "\nz"},
        {std::string("nul\0byte\r\n", 10), std::string("nul\0byte\n", 9)},
    };
    for (const auto& [bytes, expected] : cases) {
        write_file(dir / "file.md", bytes);
        EXPECT_EQ(read_text_file(dir / "file.md"), expected);
    }
}

// A missing path and one of the wrong type both give nullopt, so the result does not tell a caller
// which it was.
TEST(ReadTextFile, RefusesWhatIsNotARegularFile) {
    TempDirectory dir;
    fs::create_directory(dir / "folder.md");
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);  // opening it would block
    for (const char* name : {"missing.md", "folder.md", "pipe.md"}) {
        EXPECT_EQ(read_text_file(dir / name), std::nullopt) << name;
    }
    EXPECT_EQ(read_text_file("/dev/zero"), std::nullopt);  // reading it would never end
}

TEST(ChartMetadata, DateFromFolderThenNameAndAssetFromName) {
    struct Case {
        const char* path;
        const char* date;
        const char* asset;
    };
    // A date in a folder name wins over one in the file name, even as a prefix such as
    // 2024-02-01_run. Only the last extension is cut, so gold.4h.png gives gold.4h, and a name
    // without an extension gives no asset. The test creates none of these files: the path text
    // decides.
    const Case cases[] = {
        {"out/2024-02-01/charts/gold_4h.png", "2024-02-01", "gold_4h"},
        {"out/charts/gold.4h.png", "", "gold.4h"},
        {"out/charts/gold_2024-03-05.png", "2024-03-05", "gold_2024-03-05"},
        {"2024-02-01_run/charts/gold_2024-03-05.png", "2024-02-01", "gold_2024-03-05"},
        {"out/charts/noextension", "", ""},
        {"gold.png", "", "gold"},
    };
    for (const Case& c : cases) {
        const Metadata metadata = chart_metadata(c.path);
        EXPECT_EQ(metadata.type, DocumentType::Chart) << c.path;
        EXPECT_EQ(metadata.source_file, c.path);
        EXPECT_EQ(metadata.date, c.date) << c.path;
        EXPECT_EQ(metadata.asset, c.asset) << c.path;
        EXPECT_GT(metadata.created_at, 0);
        // Both stamps must hold the same value, so a new chart does not look as if it had been
        // updated later.
        EXPECT_EQ(metadata.created_at, metadata.updated_at);
    }
}

}  // namespace
}  // namespace qlt
