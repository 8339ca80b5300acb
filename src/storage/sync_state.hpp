// sync.state, the small file through which a database's writer tells read-only openers which
// files hold the state of its last completed sync. The writer rewrites it in place at the end
// of every sync (and of every compaction that rewrites files readers use), and holds a lock
// on it from opening to closing, so that a reader can tell a writer busy syncing from one that
// died midway.
//
// A stamp names a file by device and inode and gives the length that belongs to the synced
// state: index.hnsw and texts.lexical are replaced whole by each sync, metadata.jsonl and
// texts.index are replaced by a sync and only appended to between syncs. So a descriptor whose
// inode matches the stamp, read up to the stamped length, holds exactly the synced contents,
// however many adds and removals the writer has made since.
//
// Layout (little-endian, 128 bytes): magic "QLTSYNC1", status u32 (1 published, 2 unpublished:
// the files changed since the last publication and a sync must come first), reserved u32,
// sequence u64 (one more at every write), four stamps of three u64 each (device, inode — 0 for
// an absent file — and length) for index.hnsw, metadata.jsonl, texts.index and texts.lexical,
// then content_hash of the bytes before it, and 8 reserved zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;  // 0: no such file
    uint64_t length = 0;
    bool operator==(const FileStamp&) const = default;
};

// The files of a synced state, in the order of their stamps.
enum class SyncedFile : size_t { Index, Metadata, TextIndex, Lexical };
inline constexpr size_t kSyncedFiles = 4;

enum class SyncStatus : uint32_t { Published = 1, Unpublished = 2 };

struct SyncState {
    SyncStatus status = SyncStatus::Unpublished;
    uint64_t sequence = 0;
    std::array<FileStamp, kSyncedFiles> files{};

    const FileStamp& file(SyncedFile which) const { return files[static_cast<size_t>(which)]; }
    FileStamp& file(SyncedFile which) { return files[static_cast<size_t>(which)]; }
    bool operator==(const SyncState&) const = default;
};

std::filesystem::path sync_state_path(const std::filesystem::path& directory);

// The stamp of an open file (its length as it is now), or nothing when it cannot be read.
std::optional<FileStamp> stamp_of(const posix::FileDescriptor& file);
// The stamp of the file at `path` as it is now; an absent file gives the empty stamp.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// Reads the state through `file`; nothing when the bytes are short, foreign or torn (a read
// that raced the writer's rewrite, to be tried again).
std::optional<SyncState> read_sync_state(const posix::FileDescriptor& file);

// Whether a live process holds the writer's lock on the open sync.state.
bool writer_holds(const posix::FileDescriptor& file);

// The writer's side: the file opened (created when absent) and locked for the writer's life.
class SyncStateWriter {
public:
    // Fails when the file cannot be created or opened for writing.
    static Result<SyncStateWriter> open(const std::filesystem::path& directory);

    // What the file says now (the unpublished empty state when it says nothing readable).
    SyncState current() const;
    // Writes `state` with the next sequence number.
    Result<void> write(SyncState state);

private:
    explicit SyncStateWriter(posix::FileDescriptor file) : file_(std::move(file)) {}
    posix::FileDescriptor file_;
};

}  // namespace qlt
