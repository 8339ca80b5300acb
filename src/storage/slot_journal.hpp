// vectors.slots, the record of which id each slot of vectors.bin holds. Every placement of a
// vector in a slot and every release of an id is appended as one fixed-size record the moment
// it happens, so after the process dies at any instant the file still tells which slots hold
// live vectors: the database recovers from it what its last snapshot lacks, and a reopened
// store reuses released slots instead of growing. sync() rewrites it to the live placements.
//
// Layout: the 8 bytes "QLTSLOT1", then records of 24 bytes (little-endian): id, slot (or one
// of two marks: released, or "highest id handed out"), and a check word that lets a reader
// tell a record from torn or stray bytes. A placement appended between syncs also folds a hash
// of the vector's bytes into its check word: after a power loss the record may have reached the
// disk while the vector did not, and such a placement is then left out rather than trusted
// with whatever the slot held before. The highest-id record keeps an id that was handed
// out and then removed from being handed out again once its release record is rewritten away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

// What the records say, replayed in order: a later record about an id supersedes earlier ones,
// and a placement in a slot takes that slot from any id placed there before.
// A placement into a slot that a live id still holds is refused: no sequence of adds, removals
// and compactions writes one, so it can only be damage, and trusting it would hand one id's
// vector to another.
struct SlotAssignments {
    std::unordered_map<uint64_t, uint64_t> slot_of;  // live ids
    std::unordered_set<uint64_t> released;           // ids whose last record is a release
    uint64_t highest_id = 0;                         // highest id any record names
};

class SlotJournal {
public:
    // The content hash of a slot's bytes as they are in the file, for checking placements;
    // nothing when the slot cannot be read.
    using SlotHasher = std::function<std::optional<uint64_t>(uint64_t slot)>;

    explicit SlotJournal(std::filesystem::path path) : path_(std::move(path)) {}

    // Replays the file. A missing or empty file is an empty journal, created on the spot; a
    // record cut short at the end (an interrupted append) is cut off; a record whose check
    // fails is skipped, and so is a checked placement whose slot no longer holds the bytes it
    // was written with. Placements at or beyond `slot_limit` are ignored.
    Result<SlotAssignments> open(uint64_t slot_limit, const SlotHasher& hash_of_slot);

    // `content_hash` is the hash (storage/content_hash.hpp) of the bytes just written to the slot.
    Result<void> record_placement(uint64_t id, uint64_t slot, uint64_t content_hash);
    Result<void> record_release(uint64_t id);

    // Makes every record appended so far durable.
    Result<void> make_durable();

    // Replaces the file with exactly these placements, and `highest_id` when no live id
    // reaches it, atomically and durably. The placements are written unchecked: the caller
    // has made the vectors durable first.
    Result<void> rewrite(const std::unordered_map<uint64_t, uint64_t>& slot_of, uint64_t highest_id);

    // Records in the file; more than the live placements means a rewrite would shorten it.
    uint64_t record_count() const { return records_; }
    // Placements in the file that carry a content hash, which opening has to check.
    uint64_t checked_placements() const { return checked_placements_; }
    // The highest id any record has named: ids above it were never handed out.
    uint64_t highest_id() const { return highest_id_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> append(uint64_t id, uint64_t slot, uint64_t check);
    Result<void> reopen_for_append();

    std::filesystem::path path_;
    posix::FileDescriptor file_;
    uint64_t end_ = 0;       // offset where the next record goes
    uint64_t records_ = 0;
    uint64_t highest_id_ = 0;
    uint64_t checked_placements_ = 0;
};

}  // namespace qlt
