// The fixed-slot vector file vectors.bin: a 64-byte header followed by `capacity` slots of
// `dimension` float32 values, kept mapped while the store is open. Which id lives in which
// slot is recorded, as it changes, in the side file vectors.slots (SlotJournal): a reopened
// store knows its live vectors, can hand them to recovery, and reuses released slots. The
// header records how many slots were ever written.
//
// A slot is reused only once no file that a power loss could bring back still names its
// previous id as live: a slot released by remove() waits until the next checkpoint (the end
// of a complete sync), and compaction makes its releases and moves durable before and after
// it moves vectors. Disk space is reserved before any slot is written through the mapping,
// so a full disk is an error and never a fault inside a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/vector.hpp"
#include "storage/mapped_file.hpp"
#include "storage/slot_journal.hpp"
#include "storage/vectors_file_header.hpp"

namespace qlt {

class VectorStore {
public:
    // `memory_only` is carried for the database; the file is created or opened and mapped
    // either way.
    VectorStore(std::filesystem::path directory, uint32_t dimension, uint64_t initial_capacity,
                bool memory_only);
    ~VectorStore();  // flushes (ignoring failure) and closes
    VectorStore(const VectorStore&) = delete;
    VectorStore& operator=(const VectorStore&) = delete;

    // Opens directory/vectors.bin with the placements vectors.slots records, or creates both
    // with `initial_capacity` slots. Slots below the written mark that hold no live vector
    // are free, lowest first.
    Result<void> open();
    // The vector is copied into its slot before the placement is recorded, so a recorded
    // placement always names a complete vector.
    Result<void> add(uint64_t id, VectorView vector);
    // Grows the file ahead of an add that needs a slot beyond the capacity, keeping the current
    // view until the larger one is mapped: a failure (the same as add's) leaves the mapping and
    // every slot in it readable, for readers of the slots such as a graph that shares them.
    Result<void> make_room();
    Result<void> remove(uint64_t id);
    Result<void> flush();
    // Moves live vectors down into released slots; always succeeds.
    Result<void> compact();
    // Makes every placement and release so far durable (the first step of a sync).
    Result<void> make_durable();
    // Shortens vectors.slots to the live placements once the other files no longer need its
    // release records (after a complete sync); slots released before it become reusable.
    Result<void> checkpoint();

    uint64_t capacity() const { return capacity_; }
    std::optional<uint64_t> slot_of(uint64_t id) const;
    // The stored vector of a live id, read from its slot; nothing for other ids.
    std::optional<VectorView> vector(uint64_t id) const;
    std::vector<uint64_t> ids() const;
    // Where the mapping starts, read afresh after every remapping; slot i lies at
    // slots_offset() + i · slot_bytes() from there.
    const uint8_t* const* mapping_start() const { return file_.data_location(); }
    static constexpr uint64_t slots_offset() { return vectors_file::kHeaderSize; }
    uint64_t slot_bytes() const { return slot_bytes_; }
    // Whether the last record about `id` since the last checkpoint is its release.
    bool was_released(uint64_t id) const { return released_.contains(id); }
    size_t size() const { return slot_of_.size(); }
    // The highest id ever placed or released here, across reopening.
    uint64_t highest_id() const { return journal_.highest_id(); }
    uint32_t dimension() const { return dimension_; }
    bool memory_only() const { return memory_only_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> open_existing();
    Result<void> create_new();
    // Doubles the capacity (at least to `needed_slots`) and records it in the header; with
    // `keep_view`, the old view stays until the new one is mapped.
    bool grow(uint64_t needed_slots, bool keep_view = false);
    // Maps the file again after a failed growth left it without a view.
    bool ensure_view();
    uint8_t* slot_pointer(uint64_t slot) const;
    // Reserves disk space through `slot`, ahead of need so that adds rarely ask again.
    bool reserve_through(uint64_t slot);
    void collect_free_slots();
    void release_pending_slots();
    void write_count();
    void write_slots_written();

    std::filesystem::path directory_;
    std::filesystem::path path_;
    uint32_t dimension_;
    uint64_t initial_capacity_;
    uint64_t slot_bytes_;
    bool memory_only_;

    MappedFile file_;
    std::unordered_map<uint64_t, uint64_t> slot_of_;
    std::vector<uint64_t> free_slots_;     // reusable slots; the last one is reused first
    std::vector<uint64_t> pending_slots_;  // released since the last checkpoint, not yet reusable
    std::unordered_set<uint64_t> released_;
    SlotJournal journal_;
    uint64_t capacity_ = 0;
    // Next slot above every slot in use or free; equals the size of slot_of_ whenever no slot
    // is free.
    uint64_t next_slot_ = 0;
    // Number of slots ever written, as recorded in the header.
    uint64_t slots_written_ = 0;
    // Slots whose disk space is reserved.
    uint64_t reserved_slots_ = 0;
};

}  // namespace qlt
