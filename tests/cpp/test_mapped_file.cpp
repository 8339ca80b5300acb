/*
 * Drives a memory-mapped file wrapper against real files: creating, opening, writing, growing,
 * moving, closing and locking. Calls that can fail return a Result that tests as true on success
 * and otherwise carries an error code and message, so the tests check both the report and the
 * state left behind. mapped_size() and file_size() are separate counts: create() leaves the second
 * at 0, while open() sets both. A resize may drop or replace the view, so data() is fetched again
 * after it. The process and descriptor checks depend on Linux facilities such as fork and /proc.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "storage/mapped_file.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::TempDirectory;

// Counts the entries Linux lists for this process. Listing the directory needs a descriptor of its
// own, which is counted too; that adds the same amount to each call, so only the comparison of two
// results is meaningful.
size_t open_descriptor_count() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// The caller must keep size within the mapping. A size of 0 gives true without reading data.
bool all_zero(const uint8_t* data, uint64_t size) {
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

// The state shared by a closed object, a moved-from one, one whose open or create failed, and one
// that opened an empty file.
void expect_closed(const MappedFile& file) {
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.file_size(), 0u);
    EXPECT_EQ(file.mapped_size(), 0u);
}

TEST(MappedFile, CreateMakesParentDirectoriesAndAZeroFilledFile) {
    TempDirectory dir;
    const auto path = dir / "a/b/c/file.bin";
    MappedFile file;
    // 10000 is not a multiple of the page size: create() keeps the exact length on disk and in
    // mapped_size(), whereas resize() rounds up.
    ASSERT_TRUE(file.create(path, 10000));
    EXPECT_EQ(std::filesystem::file_size(path), 10000u);
    ASSERT_NE(file.data(), nullptr);
    EXPECT_TRUE(all_zero(file.data(), 10000));
    EXPECT_EQ(file.mapped_size(), 10000u);
    EXPECT_EQ(file.file_size(), 0u);
    EXPECT_TRUE(file.writable());
}

TEST(MappedFile, CreateReplacesAnExistingFile) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    // The old content is longer than the new size and has no zero bytes, so a leftover length or
    // leftover data would both show.
    testing::write_file(path, std::string(20000, 'x'));
    MappedFile file;
    ASSERT_TRUE(file.create(path, 100));
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
    EXPECT_TRUE(all_zero(file.data(), 100));
}

TEST(MappedFile, WritesReachTheFile) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    MappedFile file;
    ASSERT_TRUE(file.create(path, 8));
    std::copy_n("abcdefgh", 8, file.data());
    ASSERT_TRUE(file.flush());
    // The bytes are read back through the path once the mapping is gone, so the check looks at the
    // file and not at the view.
    file.close();
    EXPECT_EQ(testing::read_file(path), "abcdefgh");
}

TEST(MappedFile, OpenMapsTheWholeFile) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    testing::write_file(path, "hello");
    for (const bool writable : {false, true}) {
        // The object is scoped to one pass, so the read-only mapping is released before the
        // writable open; readers and writers exclude each other, and a longer-lived object would
        // make the second pass fail.
        MappedFile file;
        ASSERT_TRUE(file.open(path, writable));
        EXPECT_EQ(file.file_size(), 5u);
        EXPECT_EQ(file.mapped_size(), 5u);
        EXPECT_EQ(file.writable(), writable);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 5), "hello");
        // Flushing a read-only view succeeds as well.
        EXPECT_TRUE(file.flush());
    }
}

TEST(MappedFile, OpenOfAMissingFileFails) {
    TempDirectory dir;
    const auto path = dir / "missing.bin";
    MappedFile file;
    // Even a writable open does not create the file; that is left to create().
    const auto result = file.open(path, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "File does not exist: " + path.string());
    expect_closed(file);
}

TEST(MappedFile, EmptyFileOpensWithoutAViewAndCanGrow) {
    TempDirectory dir;
    const auto path = dir / "empty.bin";
    testing::write_file(path, "");
    MappedFile file;
    // POSIX cannot map zero bytes, so this open succeeds with a null data(). Callers must not take
    // success as proof of a usable pointer.
    ASSERT_TRUE(file.open(path, true));
    expect_closed(file);
    EXPECT_TRUE(file.flush());
    // Growth from no view at all follows the same rounding: 10 bytes become one page of 4096.
    ASSERT_TRUE(file.resize(10));
    EXPECT_EQ(file.mapped_size(), 4096u);
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

TEST(MappedFile, ResizeRoundsUpToPagesAndKeepsContent) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    MappedFile file;
    ASSERT_TRUE(file.create(path, 4096));
    // The last byte of the first page sits right before the new area, so lost content or a shifted
    // boundary would be noticed. Asking for 5000 bytes then needs two pages, 8192 in all, and the
    // second has to read as zeros.
    file.data()[4095] = 7;
    ASSERT_TRUE(file.resize(5000));
    EXPECT_EQ(file.mapped_size(), 8192u);
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
    EXPECT_EQ(file.file_size(), 0u);
    EXPECT_EQ(file.data()[4095], 7);
    EXPECT_TRUE(all_zero(file.data() + 4096, 4096));

    ASSERT_TRUE(file.resize(100));  // never shrinks
    EXPECT_EQ(file.mapped_size(), 8192u);
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
}

TEST(MappedFile, ReadOnlyMappingCannotResize) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    testing::write_file(path, "abc");
    MappedFile file;
    ASSERT_TRUE(file.open(path, false));
    const auto result = file.resize(8192);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Cannot resize read-only mapping");
    // This refusal comes before the view is touched, unlike a failed extension, which leaves no
    // view.
    EXPECT_NE(file.data(), nullptr);
}

class MappedFileFailedResize : public ::testing::TestWithParam<uint64_t> {};

// A resize gives up the old view before it extends the file, so failure leaves data() null and
// earlier pointers unusable. The object keeps enough to map the file again on the next resize.
TEST_P(MappedFileFailedResize, LeavesNoViewAndALaterResizeRecovers) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    MappedFile file;
    ASSERT_TRUE(file.create(path, 8192));
    file.data()[8191] = 9;
    const auto result = file.resize(GetParam());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to extend file");
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_TRUE(file.flush());

    ASSERT_TRUE(file.resize(100));  // the file keeps its 8192 bytes
    EXPECT_EQ(file.mapped_size(), 8192u);
    EXPECT_EQ(file.data()[8191], 9);
}

// Rounding UINT64_MAX up to a page would wrap to 0 in 64 bits and must not pass for a small
// request. 2^63 is one more than a signed 64-bit file offset can hold.
INSTANTIATE_TEST_SUITE_P(TooLarge, MappedFileFailedResize,
                         ::testing::Values(UINT64_MAX, uint64_t{1} << 63));

TEST(MappedFile, CloseIsIdempotentAndMoveTransfersTheMapping) {
    TempDirectory dir;
    MappedFile file;
    ASSERT_TRUE(file.create(dir / "file.bin", 16));
    file.data()[0] = 1;
    MappedFile moved(std::move(file));
    // The source gives up the mapping completely, so only one object ever releases it. Reading it
    // after the move is deliberate here.
    expect_closed(file);
    ASSERT_NE(moved.data(), nullptr);
    EXPECT_EQ(moved.data()[0], 1);
    MappedFile assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.mapped_size(), 16u);
    assigned.close();
    assigned.close();
    expect_closed(assigned);
}

// The exclusion has to hold between two objects of one process, which classic POSIX record locks,
// owned by the process, would not provide.
TEST(MappedFile, ASecondWriterIsRefusedAndTheFileKept) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    MappedFile writer;
    ASSERT_TRUE(writer.create(path, 4096));
    writer.data()[0] = 42;

    MappedFile other;
    auto result = other.open(path, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to open file: " + path.string());
    // A refused create() must not truncate first: the size checked below is still 4096 and not
    // 100.
    result = other.create(path, 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to create file: " + path.string());
    result = other.open(path, false);  // readers and writers exclude each other
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to open file: " + path.string());

    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
    EXPECT_EQ(writer.data()[0], 42);

    // Closing gives up the lock, and the object that was refused three times can then open the
    // file.
    writer.close();
    EXPECT_TRUE(other.open(path, true));
}

TEST(MappedFile, ASecondWriterInAnotherProcessIsRefused) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    MappedFile writer;
    ASSERT_TRUE(writer.create(path, 4096));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MappedFile other;
        // The child reports through its exit status: 3 means refused. _exit skips destructors and
        // exit handlers, so the child does not clean up the directory and objects it shares with
        // the parent. A crash would fail the WIFEXITED check instead.
        _exit(other.open(path, true) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(MappedFile, ReadersShareTheFile) {
    TempDirectory dir;
    const auto path = dir / "file.bin";
    testing::write_file(path, "abc");
    MappedFile first;
    MappedFile second;
    ASSERT_TRUE(first.open(path, false));
    EXPECT_TRUE(second.open(path, false));
}

struct FailureCase {
    std::string name;
    std::string file_name;  // inside a directory that holds a locked file.bin and a folder
    std::function<Result<void>(MappedFile&, const std::filesystem::path&)> call;
    std::string message;
    // Tells whether the expected message continues with the path, which depends on a temporary
    // directory and cannot stand in the table.
    bool message_ends_with_path;
};

class MappedFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MappedFileFailure, LeavesTheObjectClosedAndLeaksNoDescriptor) {
    const FailureCase& failure = GetParam();
    TempDirectory dir;
    MappedFile holder;
    ASSERT_TRUE(holder.create(dir / "file.bin", 4096));
    std::filesystem::create_directory(dir / "folder");

    // Taken after the holder has opened its file and before the failing call, so any rise seen at
    // the end belongs to that call.
    const size_t descriptors = open_descriptor_count();
    MappedFile file;
    const auto path = dir / failure.file_name;
    const auto result = failure.call(file, path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message,
              failure.message + (failure.message_ends_with_path ? path.string() : ""));
    expect_closed(file);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// These wrappers give open() and create() one signature, so a table row can name the call together
// with its fixed arguments.
Result<void> open_writable(MappedFile& f, const std::filesystem::path& p) { return f.open(p, true); }
Result<void> open_read_only(MappedFile& f, const std::filesystem::path& p) { return f.open(p, false); }
Result<void> create_small(MappedFile& f, const std::filesystem::path& p) { return f.create(p, 10); }
Result<void> create_empty(MappedFile& f, const std::filesystem::path& p) { return f.create(p, 0); }
Result<void> create_huge(MappedFile& f, const std::filesystem::path& p) { return f.create(p, UINT64_MAX); }

// The rows stop at different steps. The locked file and the folder fail while opening, although
// Linux itself lets a folder be opened for reading. Size 0 and UINT64_MAX fail later, at mapping
// and at setting the length, where a descriptor is already open and has to be closed again.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappedFileFailure,
    ::testing::Values(
        FailureCase{"locked_open", "file.bin", open_writable, "Failed to open file: ", true},
        FailureCase{"locked_create", "file.bin", create_small, "Failed to create file: ", true},
        FailureCase{"folder_open", "folder", open_read_only, "Failed to open file: ", true},
        FailureCase{"folder_create", "folder", create_small, "Failed to create file: ", true},
        FailureCase{"empty_create", "new.bin", create_empty, "Failed to create file mapping", false},
        FailureCase{"huge_create", "new.bin", create_huge, "Failed to set file size", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qlt
