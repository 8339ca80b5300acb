/*
 * Encodes, checks and replays the text index: a header followed by fixed-size records that put or
 * erase the location of a text by id. make_header, put_record and erase_record each seal their
 * result with a check word. read_index validates the header, then applies the good records in file
 * order, so the last one about an id decides. data_path and data_generation convert between a
 * generation number and a data file's name.
 */
#include "storage/text_index_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "storage/content_hash.hpp"

namespace qlt::text_index {
namespace {

constexpr std::string_view kMagic = "QLTTEXTS";
constexpr uint32_t kVersion = 1;
constexpr std::string_view kDataPrefix = "texts.";
constexpr std::string_view kDataSuffix = ".bin";
// Records read at once while opening: a bounded buffer whatever the size of the index.
constexpr uint64_t kBatchRecords = 4096;
// The check word covers every byte before it.
constexpr uint64_t kCheckedBytes = 32;
// A text must end where a file offset can still reach.
constexpr auto kLargestOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

template <typename T>
uint64_t check_of(const T& unit) {
    // The hash runs over raw memory, so the check field must start right at byte 32 in both Header
    // and Record; a field added before it stops the build here instead of going unhashed.
    static_assert(offsetof(T, check) == kCheckedBytes);
    return content_hash(reinterpret_cast<const uint8_t*>(&unit), kCheckedBytes);
}

// Whether a record is one that put_record or erase_record wrote, rather than lost or stray bytes
// (zeros, a torn write, a damaged page). Its fields are then safe to use as they are.
bool is_good(const Record& record) {
    if (record.check != check_of(record)) return false;
    switch (static_cast<RecordKind>(record.kind)) {
        case RecordKind::Put:
            // Subtracting from the limit avoids the wrap that offset + length could have: with
            // length 10, the largest offset accepted is kLargestOffset - 10.
            return record.length <= kMaxTextBytes && record.offset <= kLargestOffset - record.length;
        case RecordKind::Erase:
            return record.length == 0 && record.offset == 0 && record.text_hash == 0;
    }
    // A kind outside the enumerators is refused even when the check word matches.
    return false;
}

void apply(const Record& record, Contents& contents) {
    if (static_cast<RecordKind>(record.kind) == RecordKind::Erase) {
        // An erase for an id that has no entry changes nothing.
        contents.texts.erase(record.id);
        return;
    }
    contents.texts[record.id] = TextLocation{record.offset, record.length, record.text_hash};
}

}  // namespace

Header make_header(uint64_t generation, uint64_t identity) {
    // Zeroing matters because read_index refuses a header whose reserved field is not 0.
    Header header{};
    std::memcpy(header.magic, kMagic.data(), sizeof header.magic);
    header.version = kVersion;
    header.generation = generation;
    header.identity = identity;
    header.check = check_of(header);
    return header;
}

Record put_record(uint64_t id, const TextLocation& location) {
    // The final 0 only holds the place of the check word, which can be computed once the fields
    // before it are set.
    Record record{static_cast<uint32_t>(RecordKind::Put), location.length, id, location.offset, location.text_hash, 0};
    record.check = check_of(record);
    return record;
}

Record erase_record(uint64_t id) {
    // is_good demands these zeros for length, offset and text_hash, so an erase carrying other
    // values there would be skipped on reading.
    Record record{static_cast<uint32_t>(RecordKind::Erase), 0, id, 0, 0, 0};
    record.check = check_of(record);
    return record;
}

uint64_t text_hash(std::string_view text) {
    return content_hash(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Result<Contents> read_index(const posix::FileDescriptor& file, uint64_t size) {
    const auto read_failed = [] { return fail(ErrorCode::IoError, "Failed to read text index file"); };
    if (size < kHeaderSize) return fail(ErrorCode::InvalidFormat, "Text index file too small");
    Header header;
    // An empty result and a short count both differ from kHeaderSize, so either is reported as a
    // failed read.
    if (posix::read_at(file, 0, &header, kHeaderSize) != kHeaderSize) return read_failed();
    if (std::string_view(header.magic, sizeof header.magic) != kMagic) {
        return fail(ErrorCode::InvalidFormat, "Invalid text index file magic");
    }
    // Tested before the check word, so a file of another version is reported as unsupported rather
    // than damaged.
    if (header.version != kVersion) return fail(ErrorCode::InvalidFormat, "Unsupported text index file version");
    if (header.reserved != 0 || header.check != check_of(header)) {
        return fail(ErrorCode::InvalidFormat, "Text index file header is damaged");
    }

    Contents contents;
    contents.generation = header.generation;
    contents.identity = header.identity;
    // Rounds down, so the bytes of an incomplete last record are not read.
    const uint64_t whole_records = (size - kHeaderSize) / kRecordSize;
    std::vector<Record> batch(std::min(whole_records, kBatchRecords));
    // Failing records since the last good one. For good, bad, good, bad, bad it finishes at 2,
    // with skipped_records raised by 1 and end just after the third record: the failing tail
    // counts towards neither.
    uint64_t failing_since_good = 0;
    for (uint64_t done = 0; done < whole_records;) {
        const uint64_t count = std::min<uint64_t>(batch.size(), whole_records - done);
        if (posix::read_at(file, kHeaderSize + done * kRecordSize, batch.data(), count * kRecordSize) !=
            count * kRecordSize) {
            return read_failed();
        }
        for (uint64_t i = 0; i < count; ++i) {
            if (!is_good(batch[i])) {
                ++failing_since_good;
                continue;
            }
            // Failing records followed by a good one are holes, not the tail: they stay.
            contents.skipped_records += failing_since_good;
            failing_since_good = 0;
            contents.end = kHeaderSize + (done + i + 1) * kRecordSize;
            apply(batch[i], contents);
        }
        done += count;
    }
    return contents;
}

std::filesystem::path index_path(const std::filesystem::path& directory) { return directory / "texts.index"; }

std::filesystem::path data_path(const std::filesystem::path& directory, uint64_t generation) {
    return directory / (std::string(kDataPrefix) + std::to_string(generation) + std::string(kDataSuffix));
}

std::optional<uint64_t> data_generation(std::string_view file_name) {
    // The 9 characters of texts.bin match both prefix and suffix by sharing a dot, and the length
    // subtraction below would wrap for them. Refusing 10 as well leaves at least one character for
    // the number.
    if (file_name.size() <= kDataPrefix.size() + kDataSuffix.size() || !file_name.starts_with(kDataPrefix) ||
        !file_name.ends_with(kDataSuffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        file_name.substr(kDataPrefix.size(), file_name.size() - kDataPrefix.size() - kDataSuffix.size());
    uint64_t generation = 0;
    // A number too large for 64 bits sets error, while 07 parses as 7 and is caught by the
    // comparison with its printed form.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), generation);
    // Only the name data_path writes: no sign, no leading zero, nothing after the number.
    if (error != std::errc() || end != digits.data() + digits.size() || digits != std::to_string(generation)) {
        return std::nullopt;
    }
    return generation;
}

}  // namespace qlt::text_index
