/*
 * Checks VectorStore both through its calls and through the bytes it leaves on disk. Vectors sit
 * in fixed-size slots in vectors.bin behind a 64-byte header, while vectors.slots records which id
 * occupies which slot. Most tests open a store on a fresh temporary directory, add vectors whose
 * floats equal their id, then read slot numbers, header fields or raw floats back. Tests of
 * persistence close the store by ending an inner scope, sometimes alter the files, and open a
 * second store on the same directory. Slot numbers depend on the order of adds, removals,
 * checkpoints and compactions, so those steps cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_size_limit.hpp"
#include "storage/mapped_file.hpp"
#include "storage/vector_store.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::FileSizeLimit;
using testing::TempDirectory;

// The header's slot count at offset 32 holds this value in a new file, before any vector has been
// added.
constexpr uint64_t kUnknown = 0xFFFFFFFFFFFFFFFFull;

// Copies the bytes out rather than casting the pointer, so alignment and aliasing rules are
// respected. There is no bounds check: offset plus the size of T must lie within the string.
template <typename T>
T field(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The type of the value decides how many bytes are overwritten, so callers name T or pass an
// exactly typed value: a uint32_t changes four bytes, a uint64_t eight.
template <typename T>
void set_field(std::string& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A vector of `dimension` copies of `value`.
struct Filled {
    std::vector<float> values;
    Filled(uint32_t dimension, float value) : values(dimension, value) {}
    // The view points into this object's own vector, so it is usable only while the Filled lives.
    // A temporary passed straight into add lasts until that full expression ends.
    VectorView view() const { return {values.data(), static_cast<uint32_t>(values.size())}; }
};

// The floats stored in `slot` of a vectors.bin image.
std::vector<float> slot_values(const std::string& bytes, uint32_t dimension, uint64_t slot) {
    // Slot 0 begins right after the 64-byte header and each float takes 4 bytes. For dimension 3,
    // slot 1 starts at 64 + 1 * 3 * 4 = 76. The image must be long enough to contain the slot.
    std::vector<float> values(dimension);
    std::memcpy(values.data(), bytes.data() + 64 + slot * dimension * 4, dimension * 4);
    return values;
}

// Adds in the order given, which decides the slots. The id doubles as the stored value, so a
// slot's floats reveal whose vector it holds. A failed ASSERT here leaves only this helper, and
// the calling test carries on.
void add_all(VectorStore& store, uint32_t dimension, std::initializer_list<uint64_t> ids) {
    for (const uint64_t id : ids) {
        ASSERT_TRUE(store.add(id, Filled(dimension, static_cast<float>(id)).view())) << id;
    }
}

TEST(VectorStore, NewFileLayout) {
    TempDirectory dir;
    {
        // The db subdirectory is not made by the test, so open has to create it. The store is
        // destroyed before the file is read, without an explicit flush.
        VectorStore store(dir / "db", 4, 10000, false);
        ASSERT_TRUE(store.open());
        EXPECT_EQ(store.capacity(), 10000u);
        EXPECT_EQ(store.size(), 0u);
    }
    const std::string bytes = testing::read_file(dir / "db/vectors.bin");
    // A new file has exactly the requested size, 64 + 10000 * 16 = 160064 bytes, with no rounding
    // to 4096 as seen after growth.
    ASSERT_EQ(bytes.size(), 64u + 10000u * 16u);
    // The explicit length keeps the trailing zero byte, which the plain string constructor would
    // drop.
    EXPECT_EQ(bytes.substr(0, 4), std::string("QLT\0", 4));
    EXPECT_EQ(field<uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(field<uint32_t>(bytes, 8), 4u);
    EXPECT_EQ(field<uint32_t>(bytes, 12), 0u);
    EXPECT_EQ(field<uint64_t>(bytes, 16), 0u);
    EXPECT_EQ(field<uint64_t>(bytes, 24), 10000u);
    EXPECT_EQ(field<uint64_t>(bytes, 32), kUnknown);
    // From offset 40 on, both the rest of the header and all the unused slots are zero.
    EXPECT_EQ(bytes.find_first_not_of('\0', 40), std::string::npos);
}

TEST(VectorStore, AddWritesTheSlotAndTheHeader) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 3, 10, false);
        ASSERT_TRUE(store.open());
        add_all(store, 3, {5, 6});
        ASSERT_TRUE(store.remove(5));
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(store.slot_of(6), 1u);
        EXPECT_FALSE(store.slot_of(5));
    }
    const std::string bytes = testing::read_file(dir / "vectors.bin");
    EXPECT_EQ(field<uint64_t>(bytes, 16), 1u);  // live count
    EXPECT_EQ(field<uint64_t>(bytes, 32), 2u);  // slots ever written
    // Removing id 5 lowers the live count but leaves its floats in slot 0, and the count of
    // written slots stays at 2.
    EXPECT_EQ(slot_values(bytes, 3, 0), std::vector<float>(3, 5.0f));
    EXPECT_EQ(slot_values(bytes, 3, 1), std::vector<float>(3, 6.0f));
}

TEST(VectorStore, RefusedAdditionsAndRemovals) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    add_all(store, 4, {1});

    auto result = store.add(2, Filled(3, 0).view());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::DimensionMismatch);
    EXPECT_EQ(result.error().message, "Expected dimension 4 but got 3");

    result = store.add(1, Filled(4, 0).view());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::AlreadyExists);
    EXPECT_EQ(result.error().message, "Vector ID already exists");

    result = store.remove(9);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::NotFound);
    EXPECT_EQ(result.error().message, "Vector ID not found");
    // None of the three refusals may alter the store: id 1 is still its sole vector.
    EXPECT_EQ(store.size(), 1u);
}

TEST(VectorStore, GrowsByDoublingAndKeepsEveryVector) {
    TempDirectory dir;
    constexpr uint32_t kDimension = 2;
    {
        VectorStore store(dir.path(), kDimension, 2, false);
        ASSERT_TRUE(store.open());
        // The third vector does not fit in capacity 2, so capacity doubles to 4. That needs 64 + 4
        // * 8 = 96 bytes, which the grown file rounds up to 4096.
        add_all(store, kDimension, {1, 2, 3});
        EXPECT_EQ(store.capacity(), 4u);
        EXPECT_EQ(std::filesystem::file_size(dir / "vectors.bin"), 4096u);
        for (uint64_t id = 4; id <= 1000; ++id) {
            ASSERT_TRUE(store.add(id, Filled(kDimension, static_cast<float>(id)).view()));
        }
        // Doubling from 4 passes 512, too few for 1000 vectors, and stops at 1024.
        EXPECT_EQ(store.capacity(), 1024u);
    }
    const std::string bytes = testing::read_file(dir / "vectors.bin");
    EXPECT_EQ(bytes.size(), 12288u);  // 64 + 1024 × 8 rounded up to 4096
    EXPECT_EQ(field<uint64_t>(bytes, 24), 1024u);
    EXPECT_EQ(field<uint64_t>(bytes, 16), 1000u);
    // Ids were added in ascending order from 1 with no removals, so slot n holds id n + 1 even
    // after repeated growth and remapping.
    for (uint64_t slot = 0; slot < 1000; ++slot) {
        ASSERT_EQ(slot_values(bytes, kDimension, slot), std::vector<float>(kDimension, slot + 1.0f));
    }
}

// Doubling zero gives zero, so growth needs a nonzero starting point. Three vectors then end at
// capacity 4.
TEST(VectorStore, ZeroInitialCapacityStillGrows) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 0, false);
    ASSERT_TRUE(store.open());
    add_all(store, 4, {1, 2, 3});
    EXPECT_EQ(store.capacity(), 4u);
}

// Until a checkpoint, the files of the last sync may still name the released ids as live.
TEST(VectorStore, ReleasedSlotsAreReusedAfterTheNextCheckpointLowestFirst) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    add_all(store, 4, {1, 2, 3});
    // Ids 1, 2 and 3 hold slots 0, 1 and 2. Removing 2 before 1 releases slot 1 ahead of slot 0,
    // which shows later that reuse goes by slot number and not by order of release.
    ASSERT_TRUE(store.remove(2));
    ASSERT_TRUE(store.remove(1));
    add_all(store, 4, {4});
    // Slots 0 and 1 are released but not yet reusable, so id 4 takes the fresh slot 3.
    EXPECT_EQ(store.slot_of(4), 3u);
    ASSERT_TRUE(store.checkpoint());
    add_all(store, 4, {5, 6, 7});
    EXPECT_EQ(store.slot_of(5), 0u);
    EXPECT_EQ(store.slot_of(6), 1u);
    // The checkpoint freed slots 0 and 1, which ids 5 and 6 used up, so id 7 goes past id 4's slot
    // 3.
    EXPECT_EQ(store.slot_of(7), 4u);
}

TEST(VectorStore, CompactMovesLiveVectorsDown) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    EXPECT_TRUE(store.compact());  // nothing released: nothing to do
    add_all(store, 4, {1, 2, 3});
    ASSERT_TRUE(store.remove(1));
    ASSERT_TRUE(store.compact());
    // The vector in the highest live slot fills the gap: id 3 moves from slot 2 to slot 0, while
    // id 2 stays in slot 1. Live order is therefore not kept.
    EXPECT_EQ(store.slot_of(3), 0u);
    EXPECT_EQ(store.slot_of(2), 1u);
    add_all(store, 4, {4});
    // Slot 2, vacated by the move, is the next one written, without a checkpoint in between.
    EXPECT_EQ(store.slot_of(4), 2u);
    ASSERT_TRUE(store.flush());
    const std::string bytes = testing::read_file(dir / "vectors.bin");
    EXPECT_EQ(slot_values(bytes, 4, 0), std::vector<float>(4, 3.0f));
    EXPECT_EQ(slot_values(bytes, 4, 2), std::vector<float>(4, 4.0f));
}

TEST(VectorStore, CompactWithReleasedSlotsAboveTheLiveRange) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    add_all(store, 4, {1, 2, 3, 4});
    // Live id 2 sits in slot 1, with released slots 0, 2 and 3 around it. Compaction must move it
    // to slot 0 and forget the released slots above, so that ids 5 and 6 continue at slots 1 and
    // 2.
    ASSERT_TRUE(store.remove(1));
    ASSERT_TRUE(store.remove(4));
    ASSERT_TRUE(store.remove(3));
    ASSERT_TRUE(store.compact());
    EXPECT_EQ(store.slot_of(2), 0u);
    add_all(store, 4, {5, 6});
    EXPECT_EQ(store.slot_of(5), 1u);
    EXPECT_EQ(store.slot_of(6), 2u);
}

TEST(VectorStore, ReopenedStoreKnowsItsVectorsAndReusesReleasedSlots) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 4, 10, false);
        ASSERT_TRUE(store.open());
        add_all(store, 4, {1, 2, 3});
        // No checkpoint follows, so the removal reaches the next store only through the record in
        // vectors.slots.
        ASSERT_TRUE(store.remove(2));
    }
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.slot_of(1), 0u);
    EXPECT_EQ(store.slot_of(3), 2u);
    EXPECT_FALSE(store.slot_of(2));
    // An id removed in an earlier session is still reported as released, because its removal
    // record has not yet been dropped by a checkpoint.
    EXPECT_TRUE(store.was_released(2));
    ASSERT_TRUE(store.vector(3));
    EXPECT_EQ(std::vector<float>(store.vector(3)->data, store.vector(3)->data + 4), std::vector<float>(4, 3.0f));
    add_all(store, 4, {10, 11});
    EXPECT_EQ(store.slot_of(10), 1u);  // the released slot first
    EXPECT_EQ(store.slot_of(11), 3u);
    EXPECT_EQ(store.capacity(), 10u);

    ASSERT_TRUE(store.flush());
    const std::string bytes = testing::read_file(dir / "vectors.bin");
    // Reusing slot 1 must leave the neighbours in slots 0 and 2 untouched.
    EXPECT_EQ(slot_values(bytes, 4, 0), std::vector<float>(4, 1.0f));
    EXPECT_EQ(slot_values(bytes, 4, 2), std::vector<float>(4, 3.0f));
    EXPECT_EQ(field<uint64_t>(bytes, 16), 4u);
    EXPECT_EQ(field<uint64_t>(bytes, 32), 4u);
}

TEST(VectorStore, SessionsOfAddsAndRemovalsDoNotGrowTheFile) {
    TempDirectory dir;
    uint64_t next_id = 1;
    for (int session = 0; session < 40; ++session) {
        VectorStore store(dir.path(), 4, 16, false);
        ASSERT_TRUE(store.open());
        // Removed slots cannot be reused within the session, so 8 old and 8 new vectors need 16
        // slots, exactly the capacity. If reopening did not free the released slots, the file
        // would have to grow in later sessions.
        for (const uint64_t id : store.ids()) ASSERT_TRUE(store.remove(id));
        for (int i = 0; i < 8; ++i) add_all(store, 4, {next_id++});
        // Checkpointing only in some sessions covers reuse both after a checkpoint and after a
        // plain close and reopen.
        if (session % 3 == 0) ASSERT_TRUE(store.checkpoint());
    }
    VectorStore store(dir.path(), 4, 16, false);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.size(), 8u);
    EXPECT_EQ(store.capacity(), 16u);
}

TEST(VectorStore, CheckpointShortensTheSlotFileToTheLivePlacements) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 4, 10, false);
        ASSERT_TRUE(store.open());
        add_all(store, 4, {1, 2, 3});
        ASSERT_TRUE(store.remove(2));
        ASSERT_TRUE(store.compact());
        // An 8-byte header is followed by 24-byte records: three adds, one removal and the one
        // move made by compact, 8 + 5 * 24 = 128 bytes.
        EXPECT_EQ(std::filesystem::file_size(dir / "vectors.slots"), 8u + 5 * 24);
        ASSERT_TRUE(store.checkpoint());
        // Only the placements of ids 1 and 3 remain. The removal record of id 2 is gone too, which
        // is why was_released turns false.
        EXPECT_EQ(std::filesystem::file_size(dir / "vectors.slots"), 8u + 2 * 24);
        EXPECT_FALSE(store.was_released(2));
    }
    VectorStore reopened(dir.path(), 4, 10, false);
    ASSERT_TRUE(reopened.open());
    EXPECT_EQ(reopened.slot_of(1), 0u);
    EXPECT_EQ(reopened.slot_of(3), 1u);
}

// The slot file after an interrupted append, or damaged: the complete records still count.
TEST(VectorStore, TornOrDamagedSlotRecordsAreLeftOut) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 4, 10, false);
        ASSERT_TRUE(store.open());
        add_all(store, 4, {1, 2, 3});
    }
    std::string journal = testing::read_file(dir / "vectors.slots");
    // Skips the 8-byte header and the first 24-byte record, then flips one bit in the fourth byte
    // of the second record.
    journal[8 + 24 + 3] ^= 0x40;          // the record of id 2 fails its check
    journal += std::string("\x07\x00\x00", 3);  // a record cut short
    testing::write_file(dir / "vectors.slots", journal);
    {
        VectorStore store(dir.path(), 4, 10, false);
        ASSERT_TRUE(store.open());
        EXPECT_EQ(store.ids().size(), 2u);
        EXPECT_FALSE(store.slot_of(2));
        add_all(store, 4, {4});
        // With its record rejected, id 2 no longer occupies slot 1, and the new vector takes it.
        // Id 3, whose record comes after the damaged one, is still loaded.
        EXPECT_EQ(store.slot_of(4), 1u);
    }
    // The three stray bytes must be gone before new records are appended, or later records would
    // not start on a 24-byte boundary.
    EXPECT_EQ((std::filesystem::file_size(dir / "vectors.slots") - 8) % 24, 0u);
    testing::write_file(dir / "vectors.slots", "not a slot file");
    VectorStore store(dir.path(), 4, 10, false);
    // A wrong magic refuses the whole store, unlike a damaged record, which costs just that
    // record.
    const auto refused = store.open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid vector slot file magic");
}

// A power loss can keep a placement record and lose the vector it names: a placement made
// between syncs is trusted only while its slot holds the bytes it was written with; one
// rewritten by a checkpoint, after the vectors were flushed, always is.
TEST(VectorStore, PlacementWhoseVectorNeverReachedTheFileIsLeftOut) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 4, 10, false);
        ASSERT_TRUE(store.open());
        add_all(store, 4, {1, 2});
        ASSERT_TRUE(store.checkpoint());
        add_all(store, 4, {3});
    }
    std::string bytes = testing::read_file(dir / "vectors.bin");
    // Blanks the vectors of ids 2 and 3. Id 2 was placed before the checkpoint and keeps its slot
    // despite the zeros, while id 3 was placed after it and is dropped.
    for (const uint64_t slot : {1, 2}) bytes.replace(64 + slot * 16, 16, std::string(16, '\0'));
    testing::write_file(dir / "vectors.bin", bytes);
    VectorStore store(dir.path(), 4, 10, false);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.slot_of(1), 0u);
    EXPECT_EQ(store.slot_of(2), 1u);
    EXPECT_FALSE(store.slot_of(3));
}

TEST(VectorStore, FileWithoutSlotRecordTreatsEverySlotAsFree) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 4, 2, false);
        ASSERT_TRUE(store.open());
        add_all(store, 4, {1});
    }
    std::filesystem::remove(dir / "vectors.slots");  // as written before slots were recorded
    VectorStore store(dir.path(), 4, 2, false);
    ASSERT_TRUE(store.open());
    // The header still counts one live vector, but without placements the store starts empty. Id 2
    // then overwrites slot 0 and capacity stays 2.
    EXPECT_EQ(store.size(), 0u);
    add_all(store, 4, {2});
    EXPECT_EQ(store.slot_of(2), 0u);
    EXPECT_EQ(store.capacity(), 2u);
}

TEST(VectorStore, ASecondStoreOnTheSameFileIsRefused) {
    TempDirectory dir;
    VectorStore first(dir.path(), 4, 10, false);
    ASSERT_TRUE(first.open());
    // The refusal must hold even though the last argument differs from the first store's. The
    // first store stays open throughout, since it is what keeps the file locked.
    VectorStore second(dir.path(), 4, 10, true);
    const auto result = second.open();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to open file: " + (dir / "vectors.bin").string());
}

// A valid header for dimension 4 and capacity 2, followed by its two slots.
std::string valid_file() {
    std::string bytes(64 + 2 * 16, '\0');
    // Copies four bytes so that the literal's terminating zero becomes the last byte of the magic.
    std::memcpy(bytes.data(), "QLT", 4);
    set_field<uint32_t>(bytes, 4, 1);
    set_field<uint32_t>(bytes, 8, 4);
    set_field<uint64_t>(bytes, 24, 2);
    set_field<uint64_t>(bytes, 32, kUnknown);
    return bytes;
}

// One refused file and the error expected for it. The name becomes part of the generated test
// name, so it must be unique and limited to letters, digits and underscores.
struct BadFile {
    std::string name;
    std::string bytes;
    ErrorCode code;
    std::string message;
};

std::string with_u32(size_t offset, uint32_t value) {
    std::string bytes = valid_file();
    set_field(bytes, offset, value);
    return bytes;
}

std::string with_u64(size_t offset, uint64_t value) {
    std::string bytes = valid_file();
    set_field(bytes, offset, value);
    return bytes;
}

class VectorStoreBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(VectorStoreBadFile, IsRefusedAndReleased) {
    TempDirectory dir;
    testing::write_file(dir / "vectors.bin", GetParam().bytes);
    VectorStore store(dir.path(), 4, 10, false);
    const auto result = store.open();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GetParam().code);
    EXPECT_EQ(result.error().message, GetParam().message);
    // A store whose open failed must answer add with an error rather than write through a mapping
    // it does not have.
    EXPECT_FALSE(store.add(1, Filled(4, 1).view()));
    MappedFile other;  // the refused file is not left locked
    EXPECT_TRUE(other.open(dir / "vectors.bin", true));
}

// The truncated header is one byte short of 64. Capacity 3 would need 64 + 3 * 16 = 112 bytes, but
// the file has 96. At capacity 2^62, multiplying by 16 wraps to 0 in 64 bits, so a plain size
// comparison would accept it. The last case claims 3 written slots in a file with room for 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorStoreBadFile,
    ::testing::Values(
        BadFile{"empty", "", ErrorCode::IoError, "Vectors file too small"},
        BadFile{"truncated_header", valid_file().substr(0, 63), ErrorCode::IoError, "Vectors file too small"},
        BadFile{"magic", with_u32(0, 0x00544C52), ErrorCode::IoError, "Invalid vectors file magic"},
        BadFile{"version", with_u32(4, 2), ErrorCode::IoError, "Unsupported vectors file version"},
        BadFile{"dimension", with_u32(8, 512), ErrorCode::DimensionMismatch,
                "Dimension mismatch: file has 512 but config has 4"},
        BadFile{"capacity_past_end", with_u64(24, 3), ErrorCode::IoError,
                "Vectors file capacity exceeds file size"},
        BadFile{"capacity_overflow", with_u64(24, uint64_t{1} << 62), ErrorCode::IoError,
                "Vectors file capacity exceeds file size"},
        BadFile{"slots_written_past_capacity", with_u64(32, 3), ErrorCode::IoError,
                "Vectors file slot count exceeds capacity"}),
    [](const auto& info) { return info.param.name; });

// Uses a file the store wrote itself, instead of an edited header, and checks that both dimensions
// appear in the message.
TEST(VectorStore, DimensionMismatchMessage) {
    TempDirectory dir;
    {
        VectorStore store(dir.path(), 512, 1, false);
        ASSERT_TRUE(store.open());
    }
    VectorStore store(dir.path(), 384, 1, false);
    const auto result = store.open();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::DimensionMismatch);
    EXPECT_EQ(result.error().message, "Dimension mismatch: file has 512 but config has 384");
}

TEST(VectorStore, FailedGrowthChangesNothingAndIsRetried) {
    TempDirectory dir;
    VectorStore store(dir.path(), 4, 2, false);
    ASSERT_TRUE(store.open());
    add_all(store, 4, {1, 2});
    {
        // The file has 64 + 2 * 16 = 96 bytes. Capacity 4 needs 128, which rounds up to 4096 and
        // exceeds the limit of 1024, so growing fails until this scope ends.
        FileSizeLimit limit(1024);
        const auto result = store.add(3, Filled(4, 3).view());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::IoError);
        EXPECT_EQ(result.error().message, "Failed to allocate vector slot");
        EXPECT_EQ(store.size(), 2u);
        EXPECT_EQ(store.capacity(), 2u);

        // While the file cannot be mapped again, a released slot stays released.
        ASSERT_TRUE(store.remove(1));
        // The checkpoint makes slot 0 reusable, so the next add needs no growth and fails for want
        // of a mapping instead.
        ASSERT_TRUE(store.checkpoint());
        const auto reuse = store.add(4, Filled(4, 4).view());
        ASSERT_FALSE(reuse);
        EXPECT_EQ(reuse.error().message, "Failed to get slot pointer");
        EXPECT_TRUE(store.compact());
    }
    add_all(store, 4, {4, 3});  // the mapping is restored, then grown
    // Id 4 gets slot 0, which the failed add must have given back. Id 3 then finds slots 0 and 1
    // taken and triggers the growth that failed before.
    EXPECT_EQ(store.slot_of(4), 0u);
    EXPECT_EQ(store.slot_of(3), 2u);
    EXPECT_EQ(store.capacity(), 4u);
    ASSERT_TRUE(store.flush());
    const std::string bytes = testing::read_file(dir / "vectors.bin");
    // Id 2 was never moved, and its floats survive the failed growth, the lost mapping and the
    // later retry.
    EXPECT_EQ(slot_values(bytes, 4, 1), std::vector<float>(4, 2.0f));
    EXPECT_EQ(field<uint64_t>(bytes, 16), 3u);
}

}  // namespace
}  // namespace qlt
