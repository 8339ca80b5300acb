// The last completed sync of a database as read-only openers see it, and the writer's side of
// publishing it (storage/sync_state.hpp holds the file).
//
// A reader opens every file of the synced state, then checks that sync.state still says the
// same and that each descriptor is the file it names: files are replaced by renaming a new one
// over them, so a descriptor that passes keeps the synced contents however long the reader
// holds it. A sync replaces files before it publishes them; a reader that meets one midway
// waits while the writer lives and retries, and refuses when the writer died midway.
#pragma once

#include <chrono>

#include "core/error.hpp"
#include "database/database_paths.hpp"
#include "storage/posix_file.hpp"
#include "storage/sync_state.hpp"

namespace qlt {

// The files of one synced state, opened for reading; an absent file has an invalid descriptor.
struct SyncedFiles {
    SyncState state;
    posix::FileDescriptor index;
    posix::FileDescriptor metadata;
    posix::FileDescriptor text_index;
    posix::FileDescriptor text_data;  // the data file the text index names
    posix::FileDescriptor lexical;
};

// How long a reader waits for a live writer to finish the sync it is in.
inline constexpr std::chrono::seconds kSyncWaitLimit{60};

Result<SyncedFiles> open_synced_files(const DatabasePaths& paths);
// What sync.state says now, for a reader deciding whether to move on; nothing when it is
// missing or being rewritten.
std::optional<SyncState> read_synced_state(const DatabasePaths& paths);

// The writer's side: the stamps of the files as they are now, published.
SyncState describe_synced_files(const DatabasePaths& paths);
// Whether `state` is published and still names the files as they are, so that readers may go
// on using it after the writer reopened the directory.
bool still_describes(const SyncState& state, const DatabasePaths& paths);

// A path through which an open descriptor's file can be opened again by name, whatever has
// been renamed over or unlinked since.
std::filesystem::path descriptor_path(const posix::FileDescriptor& file);

}  // namespace qlt
