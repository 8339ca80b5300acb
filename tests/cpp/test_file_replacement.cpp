// Every file the project rewrites follows one rule (storage/file_replacement.hpp): a symbolic
// link stays a link and its target gets the contents, a directory at the path is refused with
// the file's own message, and a failed replacement leaves no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/vector_database.hpp"
#include "lexical/bm25_engine.hpp"
#include "logging/logger.hpp"
#include "index/hnsw_index.hpp"
#include "storage/file_replacement.hpp"
#include "storage/metadata_store.hpp"
#include "storage/slot_journal.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDirectory;
using testing::write_file;

using Save = std::function<Result<void>()>;

const std::vector<float> kVector{1.0f, 0.5f, -2.0f};

void new_contents(std::ostream& out) { out << "new contents"; }

// Points into the vector without copying it, so the vector must outlive the view.
VectorView view(const std::vector<float>& values) { return {values.data(), uint32_t(values.size())}; }

Metadata record(uint64_t id) {
    Metadata record;
    record.id = id;
    record.date = "2025-01-15";
    record.asset = "gold";
    return record;
}

DatabaseConfig config_in(const fs::path& folder) {
    DatabaseConfig config;
    config.path = folder;
    config.dimension = uint32_t(kVector.size());
    return config;
}

// One rewritten file: its name, how to set up a writer of `path` (before the test puts a
// directory there) that saves it each time it is called, and the message for a directory.
struct RewrittenFile {
    std::string name;
    // Works in two phases: calling writer does the set-up on a path that is still usable, and the
    // Save it returns may be called repeatedly. The objects are held by shared_ptr since they must
    // survive the set-up call and std::function needs a copyable callable.
    std::function<Save(const fs::path& path)> writer;
    // Empty: the failure is ignored by design and the call succeeds.
    std::string directory_message;
};

const RewrittenFile kFiles[] = {
    {"config.json",
     [](const fs::path& path) -> Save {
         // Written by init into the database folder; a failure to write it is ignored.
         return [folder = path.parent_path()] {
             // Each save opens a new database on the same folder, so a second round runs init over
             // what the first one left there.
             VectorDatabase database(config_in(folder));
             return database.init();
         };
     },
     ""},
    {"metadata.jsonl",
     [](const fs::path& path) -> Save {
         auto store = std::make_shared<MetadataStore>(path);
         return [store] {
             // Using the same id in each round keeps the saved contents equal, which the symbolic
             // link test needs when it compares two rounds with a file saved once.
             store->put(record(1));
             return store->save();
         };
     },
     "Failed to write metadata file"},
    {"index.hnsw",
     [](const fs::path& path) -> Save {
         auto index = std::make_shared<HnswIndex>(HnswConfig{.dimension = uint32_t(kVector.size()), .max_elements = 16});
         EXPECT_TRUE(index->insert(7, view(kVector)));
         return [index, path] { return index->save(path); };
     },
     "Failed to open file for writing"},
    {"vectors.slots",
     [](const fs::path& path) -> Save {
         auto journal = std::make_shared<SlotJournal>(path);
         // The journal is opened during set-up, while the path can still hold a file; only rewrite
         // meets the link or the directory that the test puts there.
         EXPECT_TRUE(journal->open(16, [](uint64_t) -> std::optional<uint64_t> { return std::nullopt; }));
         return [journal] { return journal->rewrite({{7, 0}, {9, 3}}, 12); };
     },
     "Failed to write vector slot file"},
    {"index.bm25",
     [](const fs::path& path) -> Save {
         auto engine = std::make_shared<hybrid::BM25Engine>();
         EXPECT_TRUE(engine->add_document(1, "gold price"));
         return [engine, path] { return engine->save(path.string()); };
     },
     "Failed to open file for writing: "},
    {"export.jsonl",
     [](const fs::path& path) -> Save {
         // The database lives in a folder next to the exported file, so its own files do not mix
         // with the export under test.
         auto database = std::make_shared<VectorDatabase>(config_in(path.parent_path() / "source"));
         EXPECT_TRUE(database->init());
         EXPECT_TRUE(database->add_vector(view(kVector), record(0)));
         return [database, path] { return database->export_training_data(path); };
     },
     "Failed to create output file"},
};

// Recognises leftovers by the .tmp extension alone, so a change to how temporary files are named
// must be matched here or the checks would pass without looking at anything. Symbolic links to
// folders are not followed, which is the iterator's default.
std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
}

class RewrittenFiles : public ::testing::TestWithParam<RewrittenFile> {
protected:
    // The BM25 file logs each save: into the test's folder, not onto the console.
    void SetUp() override {
        hybrid::Logger::instance().configure({.console_output = false,
                                              .log_file = dir_.file("quelt.log"),
                                              .anomaly_file = dir_.file("anomalies.log")});
    }

    TempDirectory dir_;
};

// A direct save to a plain path supplies the reference bytes, and the saves through the link must
// produce the same ones.
TEST_P(RewrittenFiles, SymbolicLinkStaysALinkAndItsTargetGetsTheContents) {
    const std::string& name = GetParam().name;
    fs::create_directories(dir_ / "plain");
    fs::create_directories(dir_ / "linked");
    fs::create_directories(dir_ / "elsewhere");
    const fs::path plain = dir_ / "plain" / name, link = dir_ / "linked" / name;
    // A relative link target is resolved from the folder that holds the link, here linked, and not
    // from the working directory. Code that read the link and used the result directly would write
    // to the wrong place.
    const fs::path target = fs::path("..") / "elsewhere" / name;
    ASSERT_TRUE(GetParam().writer(plain)());
    fs::create_symlink(target, link);

    // The first save creates the file the link names, the second replaces it.
    const Save save = GetParam().writer(link);
    for (int round = 0; round < 2; ++round) {
        const auto saved = save();
        ASSERT_TRUE(saved) << saved.error().message;
        // Renaming a temporary file onto the link itself would turn it into a regular file while
        // its contents still read correctly, so the link is checked separately from the contents.
        ASSERT_TRUE(fs::is_symlink(link)) << "round " << round;
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_TRUE(fs::is_regular_file(dir_ / "elsewhere" / name));
        EXPECT_EQ(read_file(dir_ / "elsewhere" / name), read_file(plain));
    }
    EXPECT_EQ(temporary_files(dir_.path()), std::vector<fs::path>{});
}

TEST_P(RewrittenFiles, DirectoryAtThePathIsRefusedAndKept) {
    const fs::path path = dir_ / "db" / GetParam().name;
    fs::create_directories(path.parent_path());
    const Save save = GetParam().writer(path);
    // Set-up may already have created a file here, which would block the directory. Removing a
    // path that does not exist is not an error, so writers that create nothing early pass through
    // as well.
    fs::remove(path);
    // The child keeps the directory from being empty, so a simple remove of the path could not
    // clear it, and its survival is checked at the end.
    fs::create_directories(path / "inside");

    const auto saved = save();
    std::string expected = GetParam().directory_message;
    // A message ending in a colon and a space is expected to be followed by the path, as for
    // index.bm25; the others must match as they stand.
    if (expected.ends_with(": ")) expected += path.string();
    if (expected.empty()) {
        EXPECT_TRUE(saved) << saved.error().message;
    } else {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, ErrorCode::IoError);
        EXPECT_EQ(saved.error().message, expected);
    }
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(temporary_files(dir_.path()), std::vector<fs::path>{});
}

// GoogleTest does not accept dots in parameter names, so config.json becomes config_json. The
// names must also stay distinct after the change.
INSTANTIATE_TEST_SUITE_P(Table, RewrittenFiles, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string name = info.param.name;
    std::ranges::replace(name, '.', '_');
    return name;
});

// The helper itself: what it makes durable, and what a failure leaves.
class ReplaceFile : public ::testing::Test {
protected:
    Result<void> replace(const fs::path& path, const ContentsWriter& write) {
        return replace_file(path, kMessages, write, [this](const fs::path& synced) {
            synced_.push_back(synced);
            return sync_result_;
        });
    }

    // The empty last message makes a directory fall back to the "cannot open" text.
    const ReplacementMessages kMessages{"cannot open", "cannot write", ""};
    TempDirectory dir_;
    std::vector<fs::path> synced_;
    bool sync_result_ = true;
};

TEST_F(ReplaceFile, SyncsTheWrittenFileBeforeTheRenameAndThenItsFolder) {
    fs::create_directories(dir_ / "data");
    const fs::path path = dir_ / "data" / "file";
    fs::create_symlink(fs::path("data") / "file", dir_ / "link");
    // Both names must lead to the same two syncs: first the temporary file beside the real target,
    // then the folder data. For the link this shows that the temporary file is placed next to the
    // target and not next to the link. The second sync is needed because a rename changes the
    // folder, not the file.
    for (const fs::path& named : {path, dir_ / "link"}) {
        synced_.clear();
        ASSERT_TRUE(replace(named, new_contents));
        EXPECT_EQ(synced_, (std::vector<fs::path>{temporary_path_for(path), dir_ / "data"}));
        EXPECT_EQ(read_file(path), "new contents");
    }
}

// What a failed replacement leaves: the previous contents and no temporary file.
struct Failure {
    std::string name;
    std::function<void(std::ostream&)> write;
    bool sync_result;
};

// ReplaceFile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ReplaceFileFailure : public ReplaceFile, public ::testing::WithParamInterface<Failure> {};

TEST_P(ReplaceFileFailure, KeepsThePreviousContentsAndNoTemporaryFile) {
    const fs::path path = dir_ / "file";
    write_file(path, "old contents");
    sync_result_ = GetParam().sync_result;
    const auto replaced = replace(path, GetParam().write);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, ErrorCode::IoError);
    EXPECT_EQ(replaced.error().message, "cannot write");
    EXPECT_EQ(read_file(path), "old contents");
    EXPECT_FALSE(fs::exists(temporary_path_for(path)));
}

// Each row lets one step fail and the other succeed: a stream marked bad with a sync that works,
// then good contents with a sync that reports false. Both must stop before the rename, since the
// old contents have to remain.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceFileFailure,
    ::testing::Values(Failure{"stream_failed", [](std::ostream& out) { out.setstate(std::ios::badbit); }, true},
                      Failure{"sync_failed", new_contents, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplaceFile, ExceptionFromTheWriterPropagatesAndLeavesNoTemporaryFile) {
    const fs::path path = dir_ / "file";
    write_file(path, "old contents");
    EXPECT_THROW((void)replace(path, [](std::ostream& out) {
        // Some output is written before the throw, so the temporary file is already in use when
        // the exception passes through and has to be cleaned up on that path too.
        out << "half";
        throw std::runtime_error("refused");
    }), std::runtime_error);
    EXPECT_EQ(read_file(path), "old contents");
    EXPECT_FALSE(fs::exists(temporary_path_for(path)));
}

TEST_F(ReplaceFile, KeepsThePermissionBitsOfTheReplacedFile) {
    const fs::path path = dir_ / "file";
    write_file(path, "old contents");
    // Mode 0640. The replacement is a new file, so without copying the bits it would take the
    // process defaults and might become readable to others.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(replace(path, new_contents));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A device cannot be renamed over: it is written in place, and there is nothing to sync.
TEST_F(ReplaceFile, DeviceIsWrittenInPlace) {
    if (!fs::exists("/dev/null") || !fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/null and /dev/full";
    ASSERT_TRUE(replace("/dev/null", new_contents));
    // /dev/full opens normally and fails writes with "no space left". Such a short text can sit in
    // the stream's buffer, so the error may show only when it is flushed, and it must still be
    // reported as a write failure.
    const auto full = replace("/dev/full", new_contents);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "cannot write");
    EXPECT_EQ(synced_, std::vector<fs::path>{});
}

TEST_F(ReplaceFile, UnopenablePathsAreRefusedAndCreateNothing) {
    fs::create_symlink("loop", dir_ / "loop");
    // Three ways to fail at opening: a parent folder that does not exist, a link that points to
    // itself, and a name with an embedded null character. The explicit length 7 keeps that null in
    // the string; system calls would stop at it and create a file named cut, which is checked for
    // below.
    for (const fs::path& path : {dir_ / "missing" / "file", dir_ / "loop", fs::path(dir_.file(std::string("cut\0off", 7)))}) {
        const auto replaced = replace(path, new_contents);
        ASSERT_FALSE(replaced) << path;
        EXPECT_EQ(replaced.error().message, "cannot open");
    }
    EXPECT_FALSE(fs::exists(dir_ / "cut"));
    EXPECT_EQ(temporary_files(dir_.path()), std::vector<fs::path>{});
}

TEST_F(ReplaceFile, DirectoryMessageDefaultsToTheOpenMessage) {
    fs::create_directories(dir_ / "folder");
    ReplacementMessages messages = kMessages;
    EXPECT_EQ(replace_file(dir_ / "folder", messages, "x").error().message, "cannot open");
    messages.is_directory = "is a folder";
    EXPECT_EQ(replace_file(dir_ / "folder", messages, "x").error().message, "is a folder");
}

}  // namespace
}  // namespace qlt
