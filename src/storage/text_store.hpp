// The texts a database keeps beside its vectors, one per id, on disk in two files of its
// directory (layout in storage/text_index_file.hpp): the text bytes appended to
// texts.<generation>.bin and one fixed-size record per put or erase appended to texts.index.
// Opening reads the index only. A put or erase is written with pwrite before it returns, so it
// survives the process being killed; make_durable makes everything so far survive a power loss.
// A text whose bytes did not reach the disk fails the hash its record keeps, and counts as
// absent and damaged instead of being handed back wrong. Compaction writes the kept texts to a
// data file of the next generation, makes it durable and then replaces the index whole: a
// crash at any instant leaves an index naming a complete data file, and the next open removes
// the other one.
//
// Threads: const calls may run side by side (texts are read with pread); put, erase, compact,
// make_durable, open and close need the store to themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "storage/posix_file.hpp"
#include "storage/text_index_file.hpp"

namespace qlt {

class TextStore {
public:
    // memory_only: nothing touches the disk, texts live in memory (for memory-only databases).
    TextStore(std::filesystem::path directory, bool memory_only);
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // Creates the files when absent (the directory too), otherwise reads the index, cuts off an
    // interrupted tail and removes what an interrupted compaction left. A short, foreign or
    // damaged index header, or an index whose data file is gone, is refused with InvalidFormat;
    // nothing is removed then. Open again after close to start over from the files.
    Result<void> open();
    // Opens a read-only view through descriptors the caller opened: the texts that the first
    // `index_length` bytes of the index name, read from `data` (invalid when the data file is
    // absent). Nothing is written, cut or removed; put, erase and compact then fail.
    Result<void> open_view(posix::FileDescriptor index, uint64_t index_length, posix::FileDescriptor data);
    // Keeps the text under the id, replacing any text it had. Texts longer than kMaxTextBytes
    // are refused (InvalidDocument) before anything is written; a write the disk refuses is an
    // IoError that leaves the store as it was.
    Result<void> put(uint64_t id, std::string_view text);
    // Forgets the id's text; NotFound when it has none (a damaged one counts as none).
    Result<void> erase(uint64_t id);
    // The id's text read from the data file; nothing when none is kept or when its bytes fail
    // their hash (they never reached the disk): the id then counts as absent and damaged.
    Result<std::optional<std::string>> get(uint64_t id) const;
    bool contains(uint64_t id) const;
    std::vector<uint64_t> ids() const;  // ascending
    uint64_t size() const;              // texts kept
    // Texts found damaged since open: records whose bytes lie beyond the end of the data file
    // (found by open), bytes failing their hash (found by get or compact). An id counts once
    // until it is put again.
    uint64_t damaged_texts() const;
    // Drawn at random (never 0) when the files are created and kept by compaction, so that a
    // file naming it can tell this directory's store from another's. A memory-only store
    // draws one at every open.
    uint64_t identity() const { return identity_; }
    // Makes every put and erase so far survive a power loss: the text bytes first, then the
    // index that points at them.
    Result<void> make_durable();
    // Rewrites the files with only the texts whose id `keep` accepts, atomically (see above);
    // the space of every other text is given back. Damaged texts are dropped. On failure the
    // store is as it was.
    Result<void> compact(const std::function<bool(uint64_t)>& keep);
    // Releases the files; later calls fail with IoError "Text store is closed".
    void close();

    bool is_open() const { return open_; }
    bool memory_only() const { return memory_only_; }
    const std::filesystem::path& directory() const { return directory_; }

    static constexpr uint64_t kMaxTextBytes = text_index::kMaxTextBytes;
    // Fails as put does for a text longer than kMaxTextBytes, so callers can refuse it early.
    static Result<void> refuse_oversized(std::string_view text);

private:
    Result<void> require_open() const;
    Result<void> open_files();
    Result<void> create_index();
    // Removes data files of other generations and an unfinished index replacement.
    void remove_leftovers(uint64_t generation) const;
    // Appends one record at the end of the index, or leaves the index as it was.
    bool append_record(const text_index::Record& record);
    bool is_damaged(uint64_t id) const;
    void count_damaged(uint64_t id) const;
    void forget_damage(uint64_t id);

    std::filesystem::path directory_;
    bool memory_only_;
    bool open_ = false;
    uint64_t identity_ = 0;

    // Memory-only stores keep only this.
    std::unordered_map<uint64_t, std::string> memory_texts_;

    // Stores on disk.
    posix::FileDescriptor index_file_;
    posix::FileDescriptor data_file_;
    uint64_t generation_ = 0;
    uint64_t index_end_ = 0;  // where the next record goes
    uint64_t data_end_ = 0;   // where the next text goes
    std::unordered_map<uint64_t, text_index::TextLocation> texts_;

    // Ids of texts_ whose bytes failed their hash. get finds them from several threads at once,
    // hence the lock; found_damage_ spares lookups the lock while nothing was found.
    mutable std::mutex damage_mutex_;
    mutable std::unordered_set<uint64_t> damaged_ids_;
    mutable std::atomic<bool> found_damage_ = false;
    mutable std::atomic<uint64_t> damaged_count_ = 0;
};

}  // namespace qlt
