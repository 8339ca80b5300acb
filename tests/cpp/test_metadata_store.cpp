/*
 * Checks document metadata stored as one JSON object per line, from the text of a single record up
 * to a whole file. format_metadata_line() and parse_metadata_line() convert one record, and
 * MetadataStore keeps a table by id on top of them. put() and erase() change only the table and
 * mark it dirty, append() adds a line to the file without touching the table, and save() rewrites
 * the file from a dirty table. A record that belongs in both places therefore needs put() and
 * append(). Most results are checked by loading the file into a second store, so nothing held in
 * memory can hide a missing line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/metadata_line.hpp"
#include "storage/metadata_store.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::TempDirectory;

// Builds a record whose market figures are all unset; tests fill in just the fields they need.
Metadata record(uint64_t id, std::string date = "2025-01-15") {
    Metadata m;
    m.id = id;
    m.type = DocumentType::Journal;
    m.date = std::move(date);
    return m;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // start ends up at the text size only if the last character was a line feed or the text is
    // empty. For "a\nb" it stops at 2 while the size is 3, and the check fails.
    EXPECT_EQ(start, text.size()) << "last line not terminated";
    return lines;
}

// The table a fresh store loads from `path`.
std::unordered_map<uint64_t, Metadata> load(const std::filesystem::path& path) {
    MetadataStore store(path);
    // An EXPECT is needed here, because the ASSERT macros return without a value and do not
    // compile in a function that returns a table.
    EXPECT_TRUE(store.load());
    return store.records();
}

// The expected text fixes the key order, the absence of spaces and the number forms. Assigning
// members in another order must not change it. Figures are widened to double, so 0.1f becomes
// 0.10000000149011612 while 2650.5f is exact, and whole figures keep their ".0". The type is
// written as its number.
TEST(MetadataLine, FullRecordWithKeysInAscendingOrder) {
    Metadata m = record(7);
    m.type = DocumentType::WeeklyRundown;
    m.source_file = "journal.md";
    m.asset = "XAU";
    m.bias = "BULLISH";
    m.gold_price = 2650.5f;
    m.silver_price = 31.0f;
    m.gsr = 0.1f;
    m.dxy = 104.25f;
    m.vix = 15.0f;
    m.yield_10y = 4.5f;
    m.content_hash = "ab12";
    m.created_at = 1700000000000;
    // Times are signed, so a negative value is written as it is.
    m.updated_at = -5;
    EXPECT_EQ(format_metadata_line(m),
              R"({"asset":"XAU","bias":"BULLISH","content_hash":"ab12","created_at":1700000000000,)"
              R"("date":"2025-01-15","dxy":104.25,"gold_price":2650.5,"gsr":0.10000000149011612,"id":7,)"
              R"("silver_price":31.0,"source_file":"journal.md","type":5,"updated_at":-5,"vix":15.0,)"
              R"("yield_10y":4.5})");
}

// Only the six optional figures can be left out. Strings and integers are written even when empty
// or 0, and a default record carries type 11, the number of Unknown.
TEST(MetadataLine, UnsetFiguresHaveNoKey) {
    EXPECT_EQ(format_metadata_line(Metadata{}),
              R"({"asset":"","bias":"","content_hash":"","created_at":0,"date":"","id":0,)"
              R"("source_file":"","type":11,"updated_at":0})");
}

struct FigureCase {
    std::string name;
    float value;
    std::string written;  // empty: no key at all
};

class MetadataFigure : public ::testing::TestWithParam<FigureCase> {};

// Follows one figure from float to text and back. A value JSON cannot express loses its key but
// not its record.
TEST_P(MetadataFigure, IsWrittenAsTheWidenedFloatAndReadBack) {
    Metadata m = record(1);
    m.vix = GetParam().value;
    const std::string line = format_metadata_line(m);
    const auto at = line.find("\"vix\":");
    if (GetParam().written.empty()) {
        EXPECT_EQ(at, std::string::npos) << line;
    } else {
        // vix is the last key here because yield_10y is unset. Including the closing brace in the
        // search pins the whole number; otherwise "0.1" would also be found at the start of
        // "0.10000000149011612".
        EXPECT_NE(line.find("\"vix\":" + GetParam().written + "}"), std::string::npos) << line;
    }
    const std::optional<Metadata> back = parse_metadata_line(line);
    ASSERT_TRUE(back);  // a figure without JSON form never costs the record
    if (GetParam().written.empty()) {
        EXPECT_FALSE(back->vix);
    } else {
        // Exact equality is intended: the text holds the float widened to double, and narrowing
        // that gives the same float again.
        EXPECT_EQ(back->vix, GetParam().value);
    }
}

// Zero is a real figure and is written as 0.0, so it stays distinct from an unset one. NaN and
// both infinities have no JSON number and come back unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataFigure,
    ::testing::Values(FigureCase{"tenth", 0.1f, "0.10000000149011612"},
                      FigureCase{"half", 2650.5f, "2650.5"}, FigureCase{"whole", 2650.0f, "2650.0"},
                      FigureCase{"zero", 0.0f, "0.0"}, FigureCase{"negative", -1.5f, "-1.5"},
                      FigureCase{"nan", std::numeric_limits<float>::quiet_NaN(), ""},
                      FigureCase{"infinity", std::numeric_limits<float>::infinity(), ""},
                      FigureCase{"minus_infinity", -std::numeric_limits<float>::infinity(), ""}),
    [](const auto& info) { return info.param.name; });

struct LoadCase {
    std::string name;
    std::string content;
    std::vector<uint64_t> ids;  // ids of the loaded table, in any order
};

class MetadataLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MetadataLoad, KeepsExactlyTheWellFormedLines) {
    TempDirectory dir;
    testing::write_file(dir / "metadata.jsonl", GetParam().content);
    const auto table = load(dir / "metadata.jsonl");
    std::vector<uint64_t> ids;
    for (const auto& entry : table) ids.push_back(entry.first);
    // A hash map has no fixed order, so the loaded ids are sorted first; the table rows list
    // theirs in ascending order to match.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, GetParam().ids);
}

// A known key with a value of the wrong type costs the whole line, not just that field, and
// reading goes on with the next line. Ids run up to 2^64-1, and one more is refused. A missing id
// reads as 0. The last line counts without a line feed if its JSON is complete, and is dropped if
// it was cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataLoad,
    ::testing::Values(
        LoadCase{"empty_file", "", {}},
        LoadCase{"not_json_then_valid", "not json\n{\"id\":2}\n", {2}},
        LoadCase{"figure_null", "{\"id\":1,\"gold_price\":null}\n{\"id\":2}\n", {2}},
        LoadCase{"figure_string", "{\"id\":1,\"vix\":\"15\"}\n", {}},
        LoadCase{"id_string", "{\"id\":\"1\"}\n", {}},
        LoadCase{"id_negative", "{\"id\":-1}\n", {}},
        LoadCase{"id_fractional", "{\"id\":1.5}\n", {}},
        LoadCase{"id_largest", "{\"id\":18446744073709551615}\n", {18446744073709551615ull}},
        LoadCase{"id_too_large", "{\"id\":18446744073709551616}\n", {}},
        LoadCase{"date_number", "{\"id\":1,\"date\":20250115}\n", {}},
        LoadCase{"type_string", "{\"id\":1,\"type\":\"chart\"}\n", {}},
        LoadCase{"created_at_string", "{\"id\":1,\"created_at\":\"0\"}\n", {}},
        LoadCase{"not_an_object", "[1,2]\n3\n\"x\"\n{\"id\":4}\n", {4}},
        LoadCase{"no_id", "{\"date\":\"2025-01-01\"}\n", {0}},
        LoadCase{"empty_lines_and_crlf", "\n{\"id\":1}\r\n\r\n{\"id\":2}\n\n", {1, 2}},
        LoadCase{"no_final_line_end", "{\"id\":1}\n{\"id\":2}", {1, 2}},
        LoadCase{"cut_last_line", "{\"id\":1}\n{\"id\":2,\"asset\":\"X", {1}},
        LoadCase{"invalid_utf8", "{\"id\":1,\"asset\":\"\xff\"}\n{\"id\":2}\n", {2}}),
    [](const auto& info) { return info.param.name; });

// Lines in the form the writer uses are read by a quick scan, every other line by the full JSON
// parser; a space after the opening brace sends a line to the full parser, so each line must
// read the same with and without it.
class MetadataLineForms : public ::testing::TestWithParam<std::string> {};

TEST_P(MetadataLineForms, ReadTheSameByTheQuickScanAndTheFullParser) {
    const std::string& line = GetParam();
    const auto quick = parse_metadata_line(line);
    // Replaces the opening brace with a brace and a space, so every parameter of this suite has to
    // begin with "{".
    const auto full = parse_metadata_line("{ " + line.substr(1));
    ASSERT_EQ(quick.has_value(), full.has_value());
    // Both readers refusing the line is agreement too, and leaves no fields to compare.
    if (!quick) return;
    // Walks the field list through member pointers, so a field added to kMetadataFields is
    // compared without a change here.
    for_each_field(kMetadataFields, [&](const auto& field) {
        EXPECT_EQ((*quick).*field.member, (*full).*field.member) << field.name;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MetadataLineForms,
    ::testing::Values(
        format_metadata_line(record(7)), "{}", "{\"id\":1,\"id\":2}", "{\"id\":-0}", "{\"id\":1.0}",
        "{\"id\":1e2}", "{\"id\":01}", "{\"id\":1,}", "{\"id\":1}x", "{\"id\":1", "{\"id\"1}",
        "{\"id\":18446744073709551615}", "{\"id\":18446744073709551616}",
        "{\"created_at\":-9223372036854775808}", "{\"created_at\":-9223372036854775809}",
        "{\"created_at\":9223372036854775808}", "{\"type\":300}", "{\"type\":-1}", "{\"type\":1.5}",
        "{\"gold_price\":1E2}", "{\"gold_price\":-0.0}", "{\"gold_price\":0e0}", "{\"gold_price\":2.5e-3}",
        "{\"gold_price\":1e400}", "{\"gold_price\":1.}", "{\"gold_price\":-}", "{\"gold_price\":true}",
        "{\"vix\":\"1\"}", "{\"date\":\"a\\\"b\"}", "{\"asset\":\"\xc3\xa9\"}", "{\"asset\":\"\xff\"}",
        "{\"asset\":\"tab\there\"}", "{\"unknown\":[1,{\"a\":2}],\"id\":3}", "{\"id\":3,\"nested\":{\"id\":4}}",
        "{\"i\\u0064\":5}", "{\"id\":null}", "{\"date\":\"2025-01-15\",\"date\":7}"));

TEST(MetadataStore, LoadReadsEveryFieldAndLaterLinesWin) {
    TempDirectory dir;
    // Id 7 appears twice with different dates, so the result shows which line won. The second line
    // also carries an unknown key, which is ignored, and an integer where a figure is expected,
    // which is accepted.
    testing::write_file(dir / "metadata.jsonl",
                        "{\"id\":7,\"date\":\"old\"}\n"
                        "{\"asset\":\"XAG\",\"bias\":\"BEARISH\",\"content_hash\":\"ff\",\"created_at\":-3,"
                        "\"date\":\"2025-02-01\",\"gold_price\":2650,\"id\":7,\"source_file\":\"a.md\","
                        "\"type\":267,\"updated_at\":9,\"extra\":true}\n"
                        "{\"id\":8}\n");
    const auto table = load(dir / "metadata.jsonl");
    ASSERT_EQ(table.size(), 2u);
    const Metadata& m = table.at(7);
    EXPECT_EQ(m.asset, "XAG");
    EXPECT_EQ(m.bias, "BEARISH");
    EXPECT_EQ(m.content_hash, "ff");
    EXPECT_EQ(m.created_at, -3);
    EXPECT_EQ(m.updated_at, 9);
    EXPECT_EQ(m.date, "2025-02-01");
    EXPECT_EQ(m.source_file, "a.md");
    EXPECT_EQ(m.gold_price, 2650.0f);
    EXPECT_FALSE(m.silver_price);
    EXPECT_EQ(m.type, DocumentType::Unknown);  // 267 kept in 8 bits is 11
    EXPECT_EQ(table.at(8).type, DocumentType::Journal);  // an absent type reads as 0
}

// A file is read a piece at a time: lines that cross from one piece to the next, CRLF ends,
// a last line without its line feed, and a prefix that ends inside a line.
TEST(MetadataStore, LinesAcrossReadPiecesLoadWhole) {
    TempDirectory dir;
    std::string content;
    std::vector<Metadata> written;
    for (uint64_t id = 1; id <= 3000; ++id) {
        Metadata m = record(id);
        // Names of 0 to 288 characters make the line lengths vary, so line ends fall at many
        // different offsets. Id 100, for example, gives 100 % 97 * 3 = 9 letters "w".
        m.source_file = std::string(id % 97 * 3, 'a' + char(id % 26));
        written.push_back(m);
        content += format_metadata_line(m) + (id % 5 == 0 ? "\r\n" : "\n");
    }
    // Id 3000 is a multiple of 5 and ends in CRLF, so removing the line feed leaves a lone
    // carriage return at the end of the file. The last record must load all the same.
    content.pop_back();
    // Guards the test itself: if records became shorter, the content might no longer span several
    // blocks of 65536 bytes.
    ASSERT_GT(content.size(), 4u * 65536);
    testing::write_file(dir / "metadata.jsonl", content);
    const auto table = load(dir / "metadata.jsonl");
    ASSERT_EQ(table.size(), written.size());
    // Comparing the formatted lines covers all written fields in one step.
    for (const Metadata& m : written) EXPECT_EQ(format_metadata_line(table.at(m.id)), format_metadata_line(m));

    const posix::FileDescriptor file = posix::open_file(dir / "metadata.jsonl", false, false);
    const size_t cut = content.find('\n', 70000) + 5;  // inside the line after that line feed
    // The store's own path names a different file, which shows that load_prefix() reads from the
    // descriptor it is given.
    MetadataStore prefix(dir / "other.jsonl");
    ASSERT_TRUE(prefix.load_prefix(file, cut));
    // Ids do not repeat, so the number of line feeds before the cut equals the number of records
    // expected in the table.
    const size_t whole_lines = std::ranges::count(content.substr(0, cut), '\n');
    EXPECT_EQ(prefix.size(), whole_lines);
    // The four bytes after the last line feed, {"as, are no complete object and count as one
    // skipped line.
    EXPECT_EQ(prefix.skipped_lines(), 1u);
}

TEST(MetadataStore, LoadAddsToTheTableAndKeepsItClean) {
    TempDirectory dir;
    testing::write_file(dir / "metadata.jsonl", "{\"id\":1,\"date\":\"file\"}\n");
    MetadataStore store(dir / "metadata.jsonl");
    // Put in before load() and under an id that the file also holds, to show that the file's
    // version replaces the one in memory.
    store.put(record(1, "memory"));
    store.put(record(2));
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.get(1)->date, "file");
    // Id 2 exists only in memory, so a load that cleared the flag would let save() skip it and
    // lose the record.
    EXPECT_TRUE(store.dirty());

    MetadataStore clean(dir / "metadata.jsonl");
    ASSERT_TRUE(clean.load());
    EXPECT_FALSE(clean.dirty());
}

TEST(MetadataStore, LoadFailures) {
    TempDirectory dir;
    MetadataStore missing(dir / "metadata.jsonl");
    auto result = missing.load();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to open metadata file");

    // The path exists but is a directory, so no lines can be read from it. The failed load must
    // leave the record already in the table.
    MetadataStore directory(dir.path());
    directory.put(record(1));
    result = directory.load();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(directory.size(), 1u);
}

TEST(MetadataStore, AppendWritesOneLinePerRecord) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    {
        MetadataStore store(path);
        Metadata with_vix = record(1);
        with_vix.vix = 15.5f;
        ASSERT_TRUE(store.append(with_vix));
        ASSERT_TRUE(store.append(record(2)));
        // This matters beyond the flag: the destructor saves a dirty store, and saving this empty
        // table at the end of the block would wipe out both appended lines.
        EXPECT_FALSE(store.dirty());  // append alone does not change the table
        const auto lines = lines_of(testing::read_file(path));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("\"vix\":15.5"), std::string::npos);
        for (const char* key : {"gold_price", "silver_price", "gsr", "dxy", "vix", "yield_10y"}) {
            EXPECT_EQ(lines[1].find(key), std::string::npos) << key;
        }
    }
    const auto table = load(path);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(1).vix, 15.5f);
}

TEST(MetadataStore, SaveRewritesOnlyWhenDirty) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    // The same id stands here twice. A rewrite would reduce it to one line, so unchanged bytes
    // prove that save() left the file alone.
    const std::string appended = "{\"id\":1}\n{\"id\":1}\n";
    testing::write_file(path, appended);
    MetadataStore store(path);
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.save());
    EXPECT_EQ(testing::read_file(path), appended);

    store.put(record(2));
    store.put(record(3));
    // Id 1 came from the file, so its absence afterwards shows that the rewrite follows the table
    // and does not merge with the old lines.
    store.erase(1);
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.dirty());
    const auto lines = lines_of(testing::read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(load(path).size(), 2u);
    EXPECT_FALSE(load(path).contains(1));
    // The new content goes through this temporary name, which must be gone after a successful
    // save.
    EXPECT_FALSE(std::filesystem::exists(dir / "metadata.jsonl.tmp"));
}

TEST(MetadataStore, AppendAfterSaveReachesTheNewFile) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    MetadataStore store(path);
    store.put(record(1));
    ASSERT_TRUE(store.append(record(1)));
    store.put(record(2));
    ASSERT_TRUE(store.save());
    // The first append may have left the file open, and save() puts a new file in its place. A
    // descriptor kept from before would still write to the replaced file, and record 3 would be
    // missing when the path is read again.
    ASSERT_TRUE(store.append(record(3)));
    EXPECT_EQ(load(path).size(), 3u);
}

TEST(MetadataStore, DestructionSavesWhenDirty) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    {
        // The inner block ends the store's life before the file is read; save() is not called, so
        // the line can only come from the destructor.
        MetadataStore store(path);
        store.put(record(4));
    }
    EXPECT_EQ(load(path).size(), 1u);
}

struct SaveFailure {
    std::string name;
    std::string blocker;  // a non-empty directory is created at this name
    std::string message;
};

class MetadataSaveFailure : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(MetadataSaveFailure, KeepsThePreviousFileAndStaysDirty) {
    TempDirectory dir;
    const auto path = dir / "data/metadata.jsonl";
    // The inner directory keeps the blocker from being empty, so it can be neither opened as a
    // file nor replaced by a rename. The call also creates "data", the parent of the metadata
    // file.
    std::filesystem::create_directories(dir / "data" / GetParam().blocker / "inside");
    MetadataStore store(path);
    store.put(record(1));
    const auto result = store.save();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, GetParam().message);
    // Staying dirty keeps the change pending, so a later save() still has something to do.
    EXPECT_TRUE(store.dirty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / GetParam().blocker / "inside"));
    // The temporary name may remain only if it is the blocker itself. When the rename fails, the
    // temporary file already written has to be removed.
    EXPECT_EQ(std::filesystem::exists(dir / "data/metadata.jsonl.tmp"),
              GetParam().blocker == "metadata.jsonl.tmp");
}

// The two rows stop save() at its first and its last step: opening the temporary file, and moving
// it over the metadata file. The message tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataSaveFailure,
    ::testing::Values(SaveFailure{"temporary_file_blocked", "metadata.jsonl.tmp",
                                  "Failed to open metadata file for writing"},
                      SaveFailure{"rename_blocked", "metadata.jsonl", "Failed to write metadata file"}),
    [](const auto& info) { return info.param.name; });

// Text that is not UTF-8 is reported by an exception from the JSON library, not by a Result. Both
// append() and save() must format the record before they change the file, or a partial line or an
// incomplete file would remain.
TEST(MetadataStore, InvalidUtf8IsRefusedWithoutWritingAnything) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    MetadataStore store(path);
    store.put(record(1));
    ASSERT_TRUE(store.append(record(1)));
    ASSERT_TRUE(store.save());
    const std::string before = testing::read_file(path);

    Metadata bad = record(2);
    bad.asset = "\xff\xfe";
    try {
        (void)store.append(bad);
        FAIL() << "append accepted invalid UTF-8";
    } catch (const nlohmann::json::type_error& error) {
        // 316 is the JSON library's id for invalid UTF-8 met while writing.
        EXPECT_EQ(error.id, 316);
    }
    EXPECT_EQ(testing::read_file(path), before);

    store.put(bad);
    // One bad record stops the save of the whole table, including the valid record 1. The table
    // stays dirty, and no temporary file is left.
    EXPECT_THROW((void)store.save(), nlohmann::json::type_error);
    EXPECT_EQ(testing::read_file(path), before);
    EXPECT_TRUE(store.dirty());
    EXPECT_FALSE(std::filesystem::exists(dir / "metadata.jsonl.tmp"));

    // Taking out the bad record is enough to recover: the same store then appends and saves
    // normally, and the file ends with records 1 and 3.
    store.erase(2);
    ASSERT_TRUE(store.append(record(3)));
    store.put(record(3));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(load(path).size(), 2u);
}

TEST(MetadataStore, AppendFailures) {
    TempDirectory dir;
    // The parent directory does not exist, and append() reports that instead of creating it.
    MetadataStore unopenable(dir / "missing/metadata.jsonl");
    auto result = unopenable.append(record(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to open metadata file for append");

    // On Linux this device can be opened, but writes to it fail as if the disk were full, which
    // separates a write error from an open error.
    MetadataStore full("/dev/full");
    // The second attempt shows that a failed write leaves nothing behind that would make the next
    // append look successful.
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = full.append(record(1));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::IoError);
        EXPECT_EQ(result.error().message, "Failed to append to metadata file");
    }
}

TEST(MetadataStore, AppendAfterACutLineStartsANewLine) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    testing::write_file(path, "{\"id\":1}\n{\"id\":2,\"as");
    MetadataStore store(path);
    // Without a line feed first, record 3 would be glued to the cut text and both would be
    // unreadable. With it, only the fragment of id 2 is lost, and ids 1, 3 and 4 load.
    ASSERT_TRUE(store.append(record(3)));
    ASSERT_TRUE(store.append(record(4)));
    const auto table = load(path);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_TRUE(table.contains(3));
    EXPECT_FALSE(table.contains(2));
}

TEST(MetadataStore, TableOperations) {
    TempDirectory dir;
    MetadataStore store(dir / "metadata.jsonl");
    EXPECT_FALSE(store.dirty());
    store.put(record(1, "a"));
    // Putting an id again replaces its record, so three calls leave two entries.
    store.put(record(1, "b"));
    store.put(record(2));
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.get(1)->date, "b");
    // An unknown id gives an empty result, so callers have to check before they dereference it.
    EXPECT_FALSE(store.get(9));
    EXPECT_EQ(store.all().size(), 2u);
    ASSERT_TRUE(store.save());
    store.erase(9);  // even an absent id marks the table changed
    EXPECT_TRUE(store.dirty());
}

// A record with nothing but its id is kept as the id alone: it reads back whole, and a rewrite
// writes the table's lines in the order a hash map of whole records has after the same loads,
// puts and erasures, so the file is what it was when the table held whole records.
TEST(MetadataStore, RecordsOfAnIdAloneReadBackWholeAndRewriteInTheSameOrder) {
    TempDirectory dir;
    const auto path = dir / "metadata.jsonl";
    testing::write_file(path, "{\"id\":40}\n{\"id\":41,\"asset\":\"XAU\"}\n{\"id\":40,\"date\":\"2025-01-02\"}\n");
    MetadataStore store(path);
    ASSERT_TRUE(store.load());
    // As load() fills the table: the file's records first gathered apart, later lines winning.
    std::unordered_map<uint64_t, Metadata> read, whole;
    // Repeats the lines written to the file above; the two have to be changed together, or the
    // expected table no longer mirrors the store.
    for (const std::string line : {"{\"id\":40}", "{\"id\":41,\"asset\":\"XAU\"}", "{\"id\":40,\"date\":\"2025-01-02\"}"}) {
        const Metadata record = *parse_metadata_line(line);
        read.insert_or_assign(record.id, record);
    }
    // The order of an unordered_map depends on the history of its insertions, so the lines go
    // through a first map and then into the second in that map's order. Filling the second
    // directly could give another order and fail the final comparison.
    for (const auto& [id, record] : read) whole.insert_or_assign(id, record);
    for (uint64_t id = 101; id <= 300; ++id) {
        Metadata record;
        record.id = id;
        // Gives some records a bias or a price and leaves the rest with an id alone, so both kinds
        // mix: 154 gets both, 161 only the bias, 101 neither.
        if (id % 7 == 0) record.bias = "BULLISH";
        if (id % 11 == 0) record.gold_price = 2650.5f;
        store.put(record);
        whole.insert_or_assign(id, record);
        // Erases during the filling, not after it, so later insertions meet a table with gaps. Id
        // 205 removes 102, which is present, while 120 asks for 60, which is not; the mirror does
        // the same in step.
        if (id % 5 == 0) {
            store.erase(id / 2);
            whole.erase(id / 2);
        }
    }
    Metadata bare;
    bare.id = 101;
    // Id 101 was stored without other fields, so get() must hand back the defaults for all of
    // them, including the type.
    EXPECT_EQ(format_metadata_line(*store.get(101)), format_metadata_line(bare));
    EXPECT_EQ(store.get(161)->bias, "BULLISH");
    EXPECT_EQ(store.get(40)->date, "2025-01-02");
    EXPECT_FALSE(store.get(60));
    ASSERT_TRUE(store.save());
    std::string expected;
    // The lines follow the mirror's iteration order without sorting, so the comparison covers
    // order as well as content. A change to how the store inserts, erases or walks its records can
    // fail here even if each record is right.
    for (const auto& [id, record] : whole) expected += format_metadata_line(record) + "\n";
    EXPECT_EQ(testing::read_file(path), expected);
}

}  // namespace
}  // namespace qlt
