/*
 * Tests a store that keeps texts by id in two files: a data file of text bytes, texts.N.bin, and
 * texts.index, to which puts and erases append fixed-size records. Most tests write a store, then
 * damage, interrupt, kill or limit it, and compare what a newly opened store holds with a plain
 * map. Opening replays the index, so the last valid record of an id decides; a compaction writes a
 * data file with the next N and then replaces the index. Tests that take a mode run both on disk
 * and in memory only.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_size_limit.hpp"
#include "storage/text_store.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::TempDirectory;
using Texts = std::map<uint64_t, std::string>;

// Bytes before the first record of texts.index. Record n, counted from 0, starts at kHeader + n *
// kRecord, so the third starts at 120.
constexpr uint64_t kHeader = 40;
constexpr uint64_t kRecord = 40;

// Every text the store hands back, by id.
Texts texts_of(const TextStore& store) {
    Texts texts;
    for (const uint64_t id : store.ids()) {
        auto text = store.get(id);
        EXPECT_TRUE(text) << id;
        // get() answers in two layers: a failed Result is an error, an empty optional means no
        // such text. Absent texts are left out here and show up as a difference from the expected
        // map.
        if (text && *text) texts.emplace(id, **text);
    }
    return texts;
}

// The store's view must agree with itself: ids, size, contains and get.
void expect_holds(const TextStore& store, const Texts& expected) {
    EXPECT_EQ(texts_of(store), expected);
    // A std::map iterates in ascending order, so ids() must list the ids ascending too.
    std::vector<uint64_t> ids;
    for (const auto& [id, text] : expected) ids.push_back(id);
    EXPECT_EQ(store.ids(), ids);
    EXPECT_EQ(store.size(), expected.size());
    for (const uint64_t id : ids) EXPECT_TRUE(store.contains(id)) << id;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void put_all(TextStore& store, const Texts& texts) {
    for (const auto& [id, text] : texts) ASSERT_TRUE(store.put(id, text)) << id;
}

// Creates or opens the store in `directory`, puts the texts in this order and closes it.
void write_store(const fs::path& directory, const std::vector<std::pair<uint64_t, std::string>>& puts) {
    // Takes pairs and not a map so that one id can be put twice. The store is closed by its
    // destructor on return.
    TextStore store(directory, false);
    ASSERT_TRUE(store.open());
    for (const auto& [id, text] : puts) ASSERT_TRUE(store.put(id, text)) << id;
}

// A directory is listed in no particular order; the set makes the names comparable.
std::set<std::string> file_names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// A snapshot of names and bytes. Two equal snapshots show that a refused call changed no file.
std::map<std::string, std::string> file_contents(const fs::path& directory) {
    std::map<std::string, std::string> contents;
    for (const auto& name : file_names(directory)) contents[name] = testing::read_file(directory / name);
    return contents;
}

void append_bytes(const fs::path& path, const std::string& bytes) {
    testing::write_file(path, testing::read_file(path) + bytes);
}

// Keeps the file's length as long as the range lies inside it. An offset beyond the end makes
// replace() throw.
void overwrite_bytes(const fs::path& path, uint64_t offset, const std::string& bytes) {
    std::string contents = testing::read_file(path);
    contents.replace(offset, bytes.size(), bytes);
    testing::write_file(path, contents);
}

// 2^40 does not fit in 32 bits: an id cut to 32 bits anywhere would turn into 0.
constexpr uint64_t kFarId = uint64_t{1} << 40;

// Texts that stress the layout: empty, NUL bytes, UTF-8, one spanning many pages.
const Texts kSample = {
    {1, "Gold closed at a record high."},
    {2, ""},
    {7, std::string("binary\0with\0NULs", 16)},
    {40, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 2024"},
    {kFarId, std::string(300000, 'x') + "end"},
};

TEST(TextStore, RoundTripAcrossReopen) {
    TempDirectory dir;
    {
        TextStore store(dir / "db", false);
        ASSERT_TRUE(store.open());
        put_all(store, kSample);
        expect_holds(store, kSample);
        // An id never put is a successful read of nothing, not an error.
        EXPECT_EQ(store.get(3).value(), std::nullopt);
        ASSERT_TRUE(store.make_durable());
    }
    EXPECT_EQ(file_names(dir / "db"), (std::set<std::string>{"texts.index", "texts.1.bin"}));
    // One record for each put: 40 + 5 * 40 = 240 bytes.
    EXPECT_EQ(fs::file_size(dir / "db/texts.index"), kHeader + kSample.size() * kRecord);
    TextStore store(dir / "db", false);
    ASSERT_TRUE(store.open());
    expect_holds(store, kSample);
    EXPECT_EQ(store.damaged_texts(), 0u);
}

TEST(TextStore, ReplaceAndEraseAcrossReopen) {
    TempDirectory dir;
    {
        TextStore store(dir.path(), false);
        ASSERT_TRUE(store.open());
        put_all(store, kSample);
        ASSERT_TRUE(store.put(1, "replaced"));
        ASSERT_TRUE(store.erase(7));
        // Erased and then put again: on opening, the later record must win over the erasure.
        ASSERT_TRUE(store.erase(40));
        ASSERT_TRUE(store.put(40, "put again"));
    }
    Texts expected = kSample;
    expected[1] = "replaced";
    expected.erase(7);
    expected[40] = "put again";
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    expect_holds(store, expected);
    // The erasure outlived the reopening, so a second one finds nothing to erase.
    const auto missing = store.erase(7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, "Text not found");
}

// What a crash or a power loss can leave at the end of texts.index (three records: puts of 1
// and 2, then a put replacing 1) or in its middle.
struct IndexDamage {
    const char* name;
    std::function<void(const fs::path& index)> damage;
    Texts expected;
    // Shows whether open() cut the damaged tail off or left the file at its length.
    uint64_t index_size_after_open;
};

// Three records but two texts, since the third record replaces the text of id 1.
const Texts kThreeRecords = {{1, "one, second version"}, {2, "two"}};

// The undamaged index is 40 + 3 * 40 = 160 bytes long. Bytes added behind it are cut off again:
// 160 + 17 goes back to 160. Zeroing the last record, at offset 120, leaves 120 bytes and the
// older text of id 1. Changing byte 89, which is byte 9 of the second record, loses id 2 alone: a
// valid record follows, so the file must keep its 160 bytes.
const IndexDamage kIndexDamage[] = {
    {"torn_record", [](const fs::path& index) { append_bytes(index, std::string(17, '\x5A')); }, kThreeRecords,
     kHeader + 3 * kRecord},
    {"garbage_records", [](const fs::path& index) { append_bytes(index, std::string(2 * kRecord + 3, '\xAB')); },
     kThreeRecords, kHeader + 3 * kRecord},
    {"zeros_after_a_power_loss", [](const fs::path& index) { append_bytes(index, std::string(4096, '\0')); },
     kThreeRecords, kHeader + 3 * kRecord},
    // The last record never reached the disk: the first version of 1 is what is left.
    {"last_record_lost", [](const fs::path& index) { overwrite_bytes(index, kHeader + 2 * kRecord, std::string(kRecord, '\0')); },
     {{1, "one"}, {2, "two"}}, kHeader + 2 * kRecord},
    // A lost record followed by one that arrived is a hole: only it is left out, nothing is cut.
    {"middle_record_lost", [](const fs::path& index) { overwrite_bytes(index, kHeader + kRecord + 9, "\x01"); },
     {{1, "one, second version"}}, kHeader + 3 * kRecord},
};

class TextStoreIndexDamage : public ::testing::TestWithParam<IndexDamage> {};

TEST_P(TextStoreIndexDamage, OpensToWhatArrivedAndAppendsAfterIt) {
    TempDirectory dir;
    write_store(dir.path(), {{1, "one"}, {2, "two"}, {1, "one, second version"}});
    GetParam().damage(dir / "texts.index");
    Texts expected = GetParam().expected;
    {
        TextStore store(dir.path(), false);
        ASSERT_TRUE(store.open());
        expect_holds(store, expected);
        // Losing a record is not losing a text: the count covers only texts whose record is there
        // but whose bytes are not.
        EXPECT_EQ(store.damaged_texts(), 0u);
        EXPECT_EQ(fs::file_size(dir / "texts.index"), GetParam().index_size_after_open);
        // The new record must follow the last one kept. Reopening below shows that it was written
        // where open() reads it.
        ASSERT_TRUE(store.put(3, "three"));
    }
    expected[3] = "three";
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    expect_holds(store, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextStoreIndexDamage, ::testing::ValuesIn(kIndexDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// A power loss kept the record of a text whose bytes never reached the data file: the file is
// short (open sees it), or the bytes read as zeros or as something else (get sees it).
struct LostText {
    const char* name;
    std::function<void(const fs::path& data)> damage;
    // 1 where the file's length already gives the loss away; 0 where only reading the text can
    // show it.
    uint64_t damaged_after_open;
};

// texts.1.bin holds "first" in bytes 0 to 4 and "second text" in bytes 5 to 15. Cutting 4 bytes
// off leaves 12, too few for the second text. The other two cases keep the length and change bytes
// from 5 on, or just byte 11, the space, so the first text is untouched in all three.
const LostText kLostTexts[] = {
    {"file_cut_short", [](const fs::path& data) { fs::resize_file(data, fs::file_size(data) - 4); }, 1},
    {"bytes_read_as_zeros", [](const fs::path& data) { overwrite_bytes(data, 5, std::string(7, '\0')); }, 0},
    {"one_byte_changed", [](const fs::path& data) { overwrite_bytes(data, 11, "?"); }, 0},
};

class TextStoreLostText : public ::testing::TestWithParam<LostText> {};

TEST_P(TextStoreLostText, CountsAsAbsentAndDamagedUntilPutAgain) {
    TempDirectory dir;
    write_store(dir.path(), {{1, "first"}, {2, "second text"}});
    GetParam().damage(dir / "texts.1.bin");
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.damaged_texts(), GetParam().damaged_after_open);
    EXPECT_EQ(store.get(2).value(), std::nullopt);
    // Whichever way the loss was noticed, the count is now 1, and it stays 1 below however often
    // the text is asked for.
    EXPECT_EQ(store.damaged_texts(), 1u);
    expect_holds(store, {{1, "first"}});
    EXPECT_EQ(store.damaged_texts(), 1u);
    // A damaged text counts as absent for erase() too; only putting it again brings the id back.
    EXPECT_EQ(store.erase(2).error().code, ErrorCode::NotFound);

    ASSERT_TRUE(store.put(2, "second, written again"));
    expect_holds(store, {{1, "first"}, {2, "second, written again"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, TextStoreLostText, ::testing::ValuesIn(kLostTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextStore, CompactionKeepsExactlyTheKeptIdsAndGivesBackTheirSpace) {
    TempDirectory dir;
    Texts expected;
    uint64_t identity = 0;
    {
        TextStore store(dir.path(), false);
        ASSERT_TRUE(store.open());
        identity = store.identity();
        // These first versions are all replaced below, so their bytes are dead weight for the
        // compaction to drop.
        for (uint64_t id = 1; id <= 40; ++id) ASSERT_TRUE(store.put(id, "old " + std::to_string(id)));
        // Multiples of 3 are erased here and odd ids are refused by the compaction's predicate.
        // That leaves the even ids not divisible by 3, 14 in all, from 2 to 40.
        for (uint64_t id = 1; id <= 40; ++id) {
            const std::string text(id * 100, static_cast<char>('a' + id % 26));
            ASSERT_TRUE(store.put(id, text));
            if (id % 3 == 0) {
                ASSERT_TRUE(store.erase(id));
            } else if (id % 2 == 0) {
                expected[id] = text;
            }
        }
        ASSERT_TRUE(store.compact([](uint64_t id) { return id % 2 == 0; }));
        expect_holds(store, expected);
        EXPECT_EQ(store.identity(), identity);
        // Written and erased again, so that the compacted files are shown to take further records.
        // Erasing gives no space back: the 16 bytes stay in the data file, as the size check below
        // expects.
        ASSERT_TRUE(store.put(1000, "after compaction"));
        ASSERT_TRUE(store.erase(1000));
    }
    uint64_t kept_bytes = 0;
    for (const auto& [id, text] : expected) kept_bytes += text.size();
    // The compaction moved on to texts.2.bin and removed texts.1.bin.
    EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{"texts.index", "texts.2.bin"}));
    EXPECT_EQ(fs::file_size(dir / "texts.2.bin"), kept_bytes + std::string("after compaction").size());
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    expect_holds(store, expected);
    EXPECT_EQ(store.identity(), identity);
    // Keeping every id still drops what is dead: the 16 bytes of id 1000 and its two records. The
    // index shrinks to 40 + 14 * 40 = 600 bytes.
    ASSERT_TRUE(store.compact([](uint64_t) { return true; }));
    EXPECT_EQ(fs::file_size(dir / "texts.3.bin"), kept_bytes);
    EXPECT_EQ(fs::file_size(dir / "texts.index"), kHeader + expected.size() * kRecord);
}

TEST(TextStore, CompactionDropsTextsFoundDamaged) {
    TempDirectory dir;
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    put_all(store, {{1, "kept"}, {2, "damaged"}});
    // Changes a byte of "damaged", which starts at offset 4, while the store is open and has not
    // read it back yet.
    overwrite_bytes(dir / "texts.1.bin", 5, "#");
    // The predicate keeps both ids, yet id 2 goes: a compaction checks the texts it copies and
    // does not carry damaged bytes into the new file.
    ASSERT_TRUE(store.compact([](uint64_t) { return true; }));
    EXPECT_EQ(store.damaged_texts(), 1u);
    expect_holds(store, {{1, "kept"}});
    EXPECT_EQ(testing::read_file(dir / "texts.2.bin"), "kept");
}

// The directory a compaction leaves when it stops at one of its steps, built from copies taken
// before and after a complete one (old: generation 1, new: generation 2).
struct InterruptedCompaction {
    const char* name;
    std::function<void(const fs::path& before, const fs::path& after, const fs::path& target)> build;
    // Tells which of the two complete stores must come out, the one after the compaction or the
    // one before it.
    bool new_store;
};

// Replacing texts.index is the step that decides. Until then the old index still names
// texts.1.bin, so a new data file, half or whole, and a texts.index.tmp are leftovers. Afterwards
// the index names texts.2.bin and the old data file is the leftover.
const InterruptedCompaction kInterruptions[] = {
    {"new_data_file_half_written",
     [](const fs::path& before, const fs::path& after, const fs::path& target) {
         fs::copy(before, target);
         const std::string data = testing::read_file(after / "texts.2.bin");
         testing::write_file(target / "texts.2.bin", data.substr(0, data.size() / 2));
     },
     false},
    {"new_data_file_written_index_not_replaced",
     [](const fs::path& before, const fs::path& after, const fs::path& target) {
         fs::copy(before, target);
         fs::copy_file(after / "texts.2.bin", target / "texts.2.bin");
         fs::copy_file(after / "texts.index", target / "texts.index.tmp");
     },
     false},
    {"index_replaced_old_data_file_still_there",
     [](const fs::path& before, const fs::path& after, const fs::path& target) {
         fs::copy(after, target);
         fs::copy_file(before / "texts.1.bin", target / "texts.1.bin");
     },
     true},
};

class TextStoreInterruptedCompaction : public ::testing::TestWithParam<InterruptedCompaction> {};

TEST_P(TextStoreInterruptedCompaction, OpensToOneCompleteStoreWithoutLeftovers) {
    TempDirectory dir;
    const Texts old_texts = {{1, "one"}, {2, "two"}, {3, "three"}};
    const Texts new_texts = {{1, "one"}, {3, "three"}};
    uint64_t identity = 0;
    {
        TextStore store(dir / "before", false);
        ASSERT_TRUE(store.open());
        identity = store.identity();
        put_all(store, old_texts);
        // Closed before copying, so the copy is taken from files no longer in use.
        store.close();
        // The compacted store starts as a copy and so shares the identity, which is why one value
        // can be checked for either outcome.
        fs::copy(dir / "before", dir / "after");
        TextStore compacted(dir / "after", false);
        ASSERT_TRUE(compacted.open());
        ASSERT_TRUE(compacted.compact([](uint64_t id) { return id != 2; }));
    }
    GetParam().build(dir / "before", dir / "after", dir / "target");
    TextStore store(dir / "target", false);
    ASSERT_TRUE(store.open());
    expect_holds(store, GetParam().new_store ? new_texts : old_texts);
    EXPECT_EQ(store.identity(), identity);
    const char* data_file = GetParam().new_store ? "texts.2.bin" : "texts.1.bin";
    // Opening also clears up: neither the other data file nor the temporary index is left.
    EXPECT_EQ(file_names(dir / "target"), (std::set<std::string>{"texts.index", data_file}));
}

INSTANTIATE_TEST_SUITE_P(Steps, TextStoreInterruptedCompaction, ::testing::ValuesIn(kInterruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextStore, IdentitySurvivesReopenAndDiffersBetweenDirectories) {
    TempDirectory dir;
    TextStore first(dir / "a", false), second(dir / "b", false);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    EXPECT_NE(first.identity(), 0u);
    EXPECT_NE(first.identity(), second.identity());
    const uint64_t identity = first.identity();
    // Opening a store that is already open is allowed and gives the same identity.
    ASSERT_TRUE(first.open());
    EXPECT_EQ(first.identity(), identity);
}

// The parameter is the constructor's second argument: true keeps the texts in memory only.
class TextStoreModes : public ::testing::TestWithParam<bool> {};

TEST_P(TextStoreModes, TooLargeTextIsRefusedBeforeAnythingIsWritten) {
    TempDirectory dir;
    TextStore store(dir / "db", GetParam());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.put(5, "kept"));
    // One byte over the limit of 64 MiB (67108864). It is put on an id in use, to show that a
    // refused replacement leaves the old text in place.
    const auto refused = store.put(5, std::string(TextStore::kMaxTextBytes + 1, 'z'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidDocument);
    EXPECT_EQ(refused.error().message, "Text too large: 67108865 bytes, at most 67108864 are kept");
    expect_holds(store, {{5, "kept"}});
    // Only the mode on disk has a data file; its 4 bytes are "kept", so nothing of the refused
    // text was written.
    if (!GetParam()) EXPECT_EQ(fs::file_size(dir / "db/texts.1.bin"), 4u);
}

TEST_P(TextStoreModes, ClosedStoreRefusesEveryCall) {
    TempDirectory dir;
    TextStore store(dir / "db", GetParam());
    // The lambda returns nothing because ASSERT_FALSE needs a void function. get() has another
    // result type and is checked by hand below.
    const auto expect_closed = [](const Result<void>& result) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::IoError);
        EXPECT_EQ(result.error().message, "Text store is closed");
    };
    // Closed in two ways: never opened, and closed after use. In the second, text 1 was stored and
    // must no longer be served.
    for (const bool opened : {false, true}) {
        if (opened) {
            ASSERT_TRUE(store.open());
            ASSERT_TRUE(store.put(1, "text"));
            store.close();
        }
        expect_closed(store.put(1, "text"));
        expect_closed(store.erase(1));
        expect_closed(store.make_durable());
        expect_closed(store.compact([](uint64_t) { return true; }));
        const auto text = store.get(1);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "Text store is closed");
        // contains() and size() have no error to return, so a closed store answers as an empty
        // one.
        EXPECT_FALSE(store.contains(1));
        EXPECT_EQ(store.size(), 0u);
    }
}

TEST_P(TextStoreModes, ConcurrentReadsSeeEveryText) {
    TempDirectory dir;
    TextStore store(dir.path(), GetParam());
    ASSERT_TRUE(store.open());
    Texts texts;
    // Id 0 is a valid id, here with an empty text; the longest text has 199 * 7 = 1393 bytes.
    for (uint64_t id = 0; id < 200; ++id) texts[id] = std::string(id * 7, static_cast<char>('A' + id % 26));
    put_all(store, texts);
    // Sized before the threads start, so each reader fills its own element and none of them moves.
    std::vector<Texts> seen(4);
    std::vector<std::thread> readers;
    for (Texts& result : seen) readers.emplace_back([&] { result = texts_of(store); });
    for (std::thread& reader : readers) reader.join();
    for (const Texts& result : seen) EXPECT_EQ(result, texts);
}

INSTANTIATE_TEST_SUITE_P(Modes, TextStoreModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "memory_only" : "on_disk"; });

TEST(TextStore, MemoryOnlyTouchesNoDisk) {
    TempDirectory dir;
    TextStore store(dir / "db", true);
    ASSERT_TRUE(store.open());
    put_all(store, kSample);
    ASSERT_TRUE(store.put(1, "replaced"));
    ASSERT_TRUE(store.erase(2));
    ASSERT_TRUE(store.make_durable());
    ASSERT_TRUE(store.compact([](uint64_t id) { return id != 7; }));
    // Id 1 was replaced, 2 erased and 7 dropped by the compaction, just as on disk.
    expect_holds(store, {{1, "replaced"}, {40, kSample.at(40)}, {kFarId, kSample.at(kFarId)}});
    EXPECT_NE(store.identity(), 0u);
    EXPECT_FALSE(fs::exists(dir / "db"));
}

TEST(TextStore, SurvivesTheProcessBeingKilled) {
    TempDirectory dir;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TextStore store(dir.path(), false);
        // make_durable() is not called: what a finished put or erase handed to the system outlives
        // the process without it.
        if (!store.open() || !store.put(1, "one") || !store.put(2, "two") || !store.erase(1)) _exit(1);
        // SIGKILL cannot be caught, so the process ends here. The parent checks for the signal,
        // because a plain exit would mean that a step before it had failed.
        kill(getpid(), SIGKILL);  // no destructor, no flush
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before being killed";
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    expect_holds(store, {{2, "two"}});
}

// A write the disk refuses, for the text bytes or for the record: the store stays as it was
// and usable. The limit is 1024 bytes a file; 30 puts of empty texts grow only the index past it.
struct FullDisk {
    const char* name;
    // Number of empty texts put beforehand; they lengthen the index and add nothing to the data
    // file.
    uint64_t empty_puts;
    uint64_t text_bytes;
    std::string message;
};

class TextStoreFullDisk : public ::testing::TestWithParam<FullDisk> {};

TEST_P(TextStoreFullDisk, RefusedPutLeavesTheStoreAsItWas) {
    TempDirectory dir;
    TextStore store(dir.path(), false);
    ASSERT_TRUE(store.open());
    Texts expected = {{1, "before"}};
    // With 30 empty texts the index has 40 + 31 * 40 = 1280 bytes, already past the limit, so the
    // next record is refused while 3 bytes of text would still fit. With none it has 80 bytes, and
    // it is the 3000 bytes of text that do not fit.
    for (uint64_t id = 100; id < 100 + GetParam().empty_puts; ++id) expected[id] = "";
    put_all(store, expected);
    const auto files = file_contents(dir.path());
    {
        // The limit ends with this block; the put of "after" below needs it gone.
        FileSizeLimit limit(1024);
        const auto refused = store.put(2, std::string(GetParam().text_bytes, 'q'));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::IoError);
        EXPECT_EQ(refused.error().message, GetParam().message);
    }
    // Where the record is the part refused, the data file must show no trace of the text either.
    EXPECT_EQ(file_contents(dir.path()), files);
    expect_holds(store, expected);
    ASSERT_TRUE(store.put(2, "after"));
    expected[2] = "after";
    // Opened again to read the files afresh, which shows that the put after the refusal was
    // written in the right place.
    ASSERT_TRUE(store.open());
    expect_holds(store, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextStoreFullDisk,
                         ::testing::Values(FullDisk{"text_bytes", 0, 3000, "Failed to write text file"},
                                           FullDisk{"index_record", 30, 3, "Failed to write text index file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files the store refuses to open; it must then leave every file as it found it.
struct RefusedFiles {
    const char* name;
    std::function<void(const fs::path& directory)> damage;
    ErrorCode code;
    std::string message;
};

void patch_index(const fs::path& directory, uint64_t offset, const std::string& bytes) {
    overwrite_bytes(directory / "texts.index", offset, bytes);
}

// Each case spoils one thing open() checks. 39 bytes is one short of the 40-byte header. The
// patches at bytes 0 and 8 have messages of their own, while those at 16 and 31 are reported as a
// damaged header. In the last two cases one file of the pair is missing, and starting an empty
// store there would give up the texts that are left.
const RefusedFiles kRefused[] = {
    {"index_too_small", [](const fs::path& d) { fs::resize_file(d / "texts.index", 39); }, ErrorCode::InvalidFormat,
     "Text index file too small"},
    {"magic", [](const fs::path& d) { patch_index(d, 0, "QLTSLOT1"); }, ErrorCode::InvalidFormat,
     "Invalid text index file magic"},
    {"version", [](const fs::path& d) { patch_index(d, 8, "\x02"); }, ErrorCode::InvalidFormat,
     "Unsupported text index file version"},
    {"generation", [](const fs::path& d) { patch_index(d, 16, "\x07"); }, ErrorCode::InvalidFormat,
     "Text index file header is damaged"},
    {"identity", [](const fs::path& d) { patch_index(d, 31, "\x80"); }, ErrorCode::InvalidFormat,
     "Text index file header is damaged"},
    {"data_file_gone", [](const fs::path& d) { fs::rename(d / "texts.1.bin", d / "texts.9.bin"); },
     ErrorCode::InvalidFormat, "Text file texts.1.bin is missing"},
    {"index_gone", [](const fs::path& d) { fs::remove(d / "texts.index"); }, ErrorCode::InvalidFormat,
     "Text index file is missing beside texts.1.bin"},
};

class TextStoreRefusedFiles : public ::testing::TestWithParam<RefusedFiles> {};

TEST_P(TextStoreRefusedFiles, AreReportedAndKept) {
    TempDirectory dir;
    write_store(dir.path(), {{1, "one"}});
    GetParam().damage(dir.path());
    // Taken after the damage and before opening, so it holds open() to changing nothing: no
    // repair, no new index, no removal of texts.9.bin as a leftover.
    const auto files = file_contents(dir.path());
    TextStore store(dir.path(), false);
    const auto refused = store.open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, GetParam().code);
    EXPECT_EQ(refused.error().message, GetParam().message);
    EXPECT_EQ(file_contents(dir.path()), files);
    EXPECT_FALSE(store.is_open());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextStoreRefusedFiles, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlt
