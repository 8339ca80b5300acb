#include "storage/slot_journal.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_replacement.hpp"

namespace qlt {
namespace {

constexpr std::string_view kMagic = "QLTSLOT1";
constexpr uint64_t kRecordSize = 24;
constexpr uint64_t kReleased = UINT64_MAX;
// Beyond every slot, so a reader that does not know the mark ignores it as out of range.
constexpr uint64_t kHighestId = UINT64_MAX - 1;
constexpr std::string_view kWriteFailed = "Failed to write vector slot file";

// Mixes id and slot so that zeros, a shifted record or a torn one fail the check.
uint64_t check_word(uint64_t id, uint64_t slot) {
    uint64_t x = id * 0x9E3779B97F4A7C15ull ^ (slot + 0x632BE59BD9B4E019ull);
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
}

// The check word of a placement carrying the hash of its slot's bytes: unlike check_word for
// any record that the hash can produce, short of a 64-bit collision.
uint64_t content_check_word(uint64_t id, uint64_t slot, uint64_t content_hash) {
    return check_word(id ^ 0xA0761D6478BD642Full, slot) ^ content_hash;
}

struct Record {
    uint64_t id, slot, check;
};
static_assert(sizeof(Record) == kRecordSize);

Record make_record(uint64_t id, uint64_t slot) { return {id, slot, check_word(id, slot)}; }

enum class Trust { Plain, Checked, None };

// Whether the record is whole and, for a checked placement, its slot holds what was written.
Trust trust_in(const Record& record, const SlotJournal::SlotHasher& hash_of_slot) {
    if (record.check == check_word(record.id, record.slot)) return Trust::Plain;
    if (record.slot == kReleased || record.slot == kHighestId) return Trust::None;
    const std::optional<uint64_t> content = hash_of_slot(record.slot);
    if (content && record.check == content_check_word(record.id, record.slot, *content)) return Trust::Checked;
    return Trust::None;
}

std::string journal_bytes(const std::unordered_map<uint64_t, uint64_t>& slot_of, uint64_t highest_id) {
    std::string bytes(kMagic);
    bytes.reserve(kMagic.size() + (slot_of.size() + 1) * kRecordSize);
    const auto append = [&](const Record& record) {
        bytes.append(reinterpret_cast<const char*>(&record), kRecordSize);
    };
    uint64_t highest_live = 0;
    for (const auto& [id, slot] : slot_of) {
        append(make_record(id, slot));
        highest_live = std::max(highest_live, id);
    }
    if (highest_id > highest_live) append(make_record(highest_id, kHighestId));
    return bytes;
}

void replay(const Record& record, uint64_t slot_limit, SlotAssignments& assignments,
            std::unordered_map<uint64_t, uint64_t>& holder_of_slot) {
    const auto forget_placement = [&](uint64_t id) {
        const auto placed = assignments.slot_of.find(id);
        if (placed == assignments.slot_of.end()) return;
        holder_of_slot.erase(placed->second);
        assignments.slot_of.erase(placed);
    };
    assignments.highest_id = std::max(assignments.highest_id, record.id);
    if (record.slot == kHighestId) return;
    if (record.slot == kReleased) {
        forget_placement(record.id);
        assignments.released.insert(record.id);
        return;
    }
    if (record.slot >= slot_limit) return;
    if (const auto holder = holder_of_slot.find(record.slot);
        holder != holder_of_slot.end() && holder->second != record.id) {
        return;
    }
    forget_placement(record.id);
    holder_of_slot[record.slot] = record.id;
    assignments.slot_of[record.id] = record.slot;
    assignments.released.erase(record.id);
}

}  // namespace

Result<SlotAssignments> SlotJournal::open(uint64_t slot_limit, const SlotHasher& hash_of_slot) {
    file_.reset();
    records_ = checked_placements_ = 0;
    std::error_code error;
    const bool exists = std::filesystem::exists(path_, error);
    if (error) return fail(ErrorCode::IoError, "Failed to read vector slot file");
    const uint64_t size = exists ? std::filesystem::file_size(path_, error) : 0;
    if (error) return fail(ErrorCode::IoError, "Failed to read vector slot file");
    // Fewer bytes than the magic: the file was being created when the process stopped.
    if (size < kMagic.size()) {
        if (auto created = rewrite({}, 0); !created) return std::unexpected(created.error());
        return SlotAssignments{};
    }

    std::ifstream in(path_, std::ios::binary);
    char magic[kMagic.size()];
    if (!in.read(magic, sizeof magic)) return fail(ErrorCode::IoError, "Failed to read vector slot file");
    if (std::string_view(magic, sizeof magic) != kMagic) {
        return fail(ErrorCode::IoError, "Invalid vector slot file magic");
    }
    SlotAssignments assignments;
    std::unordered_map<uint64_t, uint64_t> holder_of_slot;
    const uint64_t whole_records = (size - kMagic.size()) / kRecordSize;
    std::vector<Record> batch(4096);
    for (uint64_t done = 0; done < whole_records;) {
        const uint64_t count = std::min<uint64_t>(batch.size(), whole_records - done);
        if (!in.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(count * kRecordSize))) {
            return fail(ErrorCode::IoError, "Failed to read vector slot file");
        }
        for (uint64_t i = 0; i < count; ++i) {
            const Record& record = batch[i];
            const Trust trust = trust_in(record, hash_of_slot);
            if (trust == Trust::None) continue;
            checked_placements_ += trust == Trust::Checked ? 1 : 0;
            replay(record, slot_limit, assignments, holder_of_slot);
        }
        done += count;
    }
    records_ = whole_records;
    highest_id_ = assignments.highest_id;
    end_ = kMagic.size() + whole_records * kRecordSize;

    if (auto opened = reopen_for_append(); !opened) return std::unexpected(opened.error());
    // The bytes of a record cut short go, so the next record starts on a record boundary.
    if (end_ != size && !posix::set_length(file_, end_)) {
        return fail(ErrorCode::IoError, std::string(kWriteFailed));
    }
    return assignments;
}

Result<void> SlotJournal::record_placement(uint64_t id, uint64_t slot, uint64_t content_hash) {
    if (auto appended = append(id, slot, content_check_word(id, slot, content_hash)); !appended) return appended;
    ++checked_placements_;
    return {};
}

Result<void> SlotJournal::record_release(uint64_t id) { return append(id, kReleased, check_word(id, kReleased)); }

Result<void> SlotJournal::append(uint64_t id, uint64_t slot, uint64_t check) {
    if (!file_.valid()) {
        if (auto opened = reopen_for_append(); !opened) return opened;
    }
    const Record record{id, slot, check};
    if (!posix::write_at(file_, end_, &record, kRecordSize)) {
        // Whatever part of the record reached the file fails its check and is overwritten by
        // the next record, which starts at the same offset.
        return fail(ErrorCode::IoError, std::string(kWriteFailed));
    }
    end_ += kRecordSize;
    ++records_;
    highest_id_ = std::max(highest_id_, id);
    return {};
}

Result<void> SlotJournal::make_durable() {
    if (file_.valid() && !posix::flush_buffers(file_)) return fail(ErrorCode::IoError, std::string(kWriteFailed));
    return {};
}

Result<void> SlotJournal::rewrite(const std::unordered_map<uint64_t, uint64_t>& slot_of, uint64_t highest_id) {
    const std::string bytes = journal_bytes(slot_of, highest_id);
    const std::string failed(kWriteFailed);
    if (auto replaced = replace_file(path_, {.cannot_open = failed, .cannot_write = failed}, bytes); !replaced) {
        return replaced;
    }
    records_ = (bytes.size() - kMagic.size()) / kRecordSize;
    checked_placements_ = 0;
    highest_id_ = highest_id;
    end_ = bytes.size();
    // The descriptor still names the replaced file.
    return reopen_for_append();
}

Result<void> SlotJournal::reopen_for_append() {
    file_ = posix::open_file(path_, /*writable=*/true, /*create=*/false);
    if (!file_.valid()) return fail(ErrorCode::IoError, "Failed to open vector slot file");
    return {};
}

}  // namespace qlt
