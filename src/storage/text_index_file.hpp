// texts.index, the record index of a TextStore, and the names of the files beside it.
//
// Every put and erase appends one fixed-size record, so that opening the store reads the index
// alone, never the texts. The text bytes live in texts.<generation>.bin, the data file the
// header names: nothing but text bytes, appended one text after another. Compaction writes a
// data file of the next generation and then replaces the index whole, so the index always
// names a data file that holds everything its records point at.
//
// Layout (little-endian, 40-byte units):
//   header   0  magic "QLTTEXTS"
//            8  version u32 (1)
//           12  reserved u32 (0)
//           16  generation u64: the data file is texts.<generation>.bin (decimal)
//           24  identity u64: drawn at random when the store is created, kept by compaction
//           32  check u64: content_hash of bytes 0..32
//   record   0  kind u32: 1 put, 2 erase
//            4  length u32: the text's bytes (0 for an erase)
//            8  id u64
//           16  offset u64: where the text starts in the data file (0 for an erase)
//           24  text hash u64: content_hash of the text's bytes (0 for an erase)
//           32  check u64: content_hash of bytes 0..32 of the record
// Records are replayed in order; a later one about an id supersedes earlier ones.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "storage/posix_file.hpp"

namespace qlt::text_index {

static_assert(std::endian::native == std::endian::little, "texts.index is little-endian and copied in place");

// The longest text a store keeps; longer lengths in a record can only be damage.
inline constexpr uint64_t kMaxTextBytes = 64ull << 20;

enum class RecordKind : uint32_t { Put = 1, Erase = 2 };

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t reserved;
    uint64_t generation;
    uint64_t identity;
    uint64_t check;
};

struct Record {
    uint32_t kind;
    uint32_t length;
    uint64_t id;
    uint64_t offset;
    uint64_t text_hash;
    uint64_t check;
};

inline constexpr uint64_t kHeaderSize = 40;
inline constexpr uint64_t kRecordSize = 40;
static_assert(sizeof(Header) == kHeaderSize && sizeof(Record) == kRecordSize);

// Where a text lies in the data file and the hash its bytes must have.
struct TextLocation {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint64_t text_hash = 0;

    uint64_t end() const { return offset + length; }
};

Header make_header(uint64_t generation, uint64_t identity);
Record put_record(uint64_t id, const TextLocation& location);
Record erase_record(uint64_t id);

// The hash a text's bytes are stored with.
uint64_t text_hash(std::string_view text);

// What an index file says.
struct Contents {
    uint64_t generation = 0;
    uint64_t identity = 0;
    std::unordered_map<uint64_t, TextLocation> texts;  // the last put of every id not erased since
    // Where the records that pass their check end: a torn record, and whole records that fail
    // their check, after the last good one are an interrupted tail, to be cut off.
    uint64_t end = kHeaderSize;
    // Records before `end` that fail their check (bytes lost in a power loss), left out.
    uint64_t skipped_records = 0;
};

// Reads the whole index through `file`, which holds `size` bytes. A header that is short,
// foreign or damaged is refused with InvalidFormat; a read that fails with IoError.
Result<Contents> read_index(const posix::FileDescriptor& file, uint64_t size);

// The files of a store in `directory`.
std::filesystem::path index_path(const std::filesystem::path& directory);
std::filesystem::path data_path(const std::filesystem::path& directory, uint64_t generation);
// The generation of a data file's name, or nothing for any other name.
std::optional<uint64_t> data_generation(std::string_view file_name);

}  // namespace qlt::text_index
