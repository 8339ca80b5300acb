/*
 * Gives a reader one coherent set of database files while a writer may be replacing them, and lets
 * the writer stamp that set. The reading side takes sync.state, opens the files, then reads
 * sync.state again and compares each descriptor with its stamp; a mismatch leads to another round
 * or a refusal, depending on whether a writer still holds sync.state. The writing side stamps the
 * same paths in the same order, so both sides share one rule for grown, replaced and absent files.
 */
#include "database/synced_state.hpp"

#include <algorithm>
#include <thread>

#include "database/kept_texts.hpp"
#include "storage/text_index_file.hpp"

namespace qlt {
namespace {

namespace ti = text_index;

// Position i here pairs with files[i] of a SyncState, and open_synced_files picks paths by these
// positions, so the order must not change on one side alone. The text data file is left out
// because its name depends on the text index header.
std::array<std::filesystem::path, kSyncedFiles> synced_paths(const DatabasePaths& paths) {
    return {paths.index_file, paths.metadata_file, ti::index_path(paths.root), KeptTexts::index_file_in(paths.root)};
}

// Files replaced whole by a sync hold exactly the stamped length; files appended to between
// syncs hold at least it.
bool grows_between_syncs(size_t file) {
    return file == static_cast<size_t>(SyncedFile::Metadata) || file == static_cast<size_t>(SyncedFile::TextIndex);
}

bool matches(const FileStamp& recorded, const std::optional<FileStamp>& now, size_t file) {
    if (!now) return false;
    // A zero inode stands for an absent file and matches nothing but another zero, so a file that
    // appeared or vanished since the stamp is a mismatch.
    if (recorded.inode == 0 || now->inode == 0) return recorded.inode == now->inode;
    if (recorded.device != now->device || recorded.inode != now->inode) return false;
    // With 500 bytes stamped, a metadata file now at 620 still matches, while a graph file at 620
    // does not.
    return grows_between_syncs(file) ? now->length >= recorded.length : now->length == recorded.length;
}

posix::FileDescriptor open_for_reading(const std::filesystem::path& path) {
    return posix::open_file(path, /*writable=*/false, /*create=*/false);
}

// The data file named by the header of an open text index; invalid when there is none.
posix::FileDescriptor open_text_data(const DatabasePaths& paths, const posix::FileDescriptor& index) {
    if (!index.valid()) return {};
    ti::Header header{};
    const std::optional<uint64_t> read = posix::read_at(index, 0, &header, sizeof header);
    if (!read || *read != sizeof header) return {};
    return open_for_reading(ti::data_path(paths.root, header.generation));
}

std::unexpected<Error> not_readable(const DatabasePaths& paths, const std::string& why) {
    return fail(ErrorCode::IoError, "Cannot open " + paths.root.string() + " read-only: " + why);
}

}  // namespace

// The path holds for this process and while the descriptor stays open; once closed, its number can
// be reused for another file.
std::filesystem::path descriptor_path(const posix::FileDescriptor& file) {
    return std::filesystem::path("/proc/self/fd") / std::to_string(file.get());
}

std::optional<SyncState> read_synced_state(const DatabasePaths& paths) {
    const posix::FileDescriptor file = open_for_reading(sync_state_path(paths.root));
    if (!file.valid()) return std::nullopt;
    return read_sync_state(file);
}

Result<SyncedFiles> open_synced_files(const DatabasePaths& paths) {
    const auto paths_of = synced_paths(paths);
    const auto deadline = std::chrono::steady_clock::now() + kSyncWaitLimit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const posix::FileDescriptor state_file = open_for_reading(sync_state_path(paths.root));
        if (!state_file.valid()) {
            return not_readable(paths, "it has no synced state yet (a writer publishes one at every sync and close)");
        }
        const std::optional<SyncState> before = read_sync_state(state_file);
        if (before && before->status == SyncStatus::Unpublished) {
            return not_readable(paths,
                                "its files changed after its last sync (a writer recovering from an interrupted run); "
                                "it becomes readable at its writer's next sync or close");
        }
        if (before) {
            SyncedFiles files;
            files.state = *before;
            files.index = open_for_reading(paths_of[0]);
            files.metadata = open_for_reading(paths_of[1]);
            files.text_index = open_for_reading(paths_of[2]);
            files.lexical = open_for_reading(paths_of[3]);
            // Has to follow the opening of the text index, whose header supplies the generation in
            // the data file's name.
            files.text_data = open_text_data(paths, files.text_index);
            const posix::FileDescriptor* opened[] = {&files.index, &files.metadata, &files.text_index, &files.lexical};
            // Read again after the opens: if the state changed meanwhile, the descriptors may mix
            // files of two syncs.
            bool consistent = read_sync_state(state_file) == before;
            for (size_t i = 0; consistent && i < kSyncedFiles; ++i) {
                const std::optional<FileStamp> now = opened[i]->valid() ? stamp_of(*opened[i]) : FileStamp{};
                consistent = matches(before->files[i], now, i);
            }
            if (consistent) return files;
        }
        // Between replacing files and publishing them, or rewriting sync.state itself: wait for
        // a live writer; a dead one left the directory as it is until a writer opens it again.
        if (!writer_holds(state_file)) {
            // With no writer left, an unchanged state is final and waiting would not help. A
            // changed one means a writer published or quit since the first read, so the loop
            // retries at once, without a pause.
            if (read_sync_state(state_file) == before) {
                return not_readable(paths, before ? "its writer stopped in the middle of a sync; open it for writing once to repair it"
                                                  : "sync.state is damaged; open it for writing once to repair it");
            }
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return not_readable(paths, "its writer did not finish its sync within " +
                                           std::to_string(kSyncWaitLimit.count()) + " seconds");
        }
        std::this_thread::sleep_for(pause);
        // The waits run 1, 2, 4, 8, 16, 32 and then 50 ms, so a short sync is noticed quickly and
        // a long one is not polled hard.
        pause = std::min(2 * pause, std::chrono::milliseconds(50));
    }
}

SyncState describe_synced_files(const DatabasePaths& paths) {
    SyncState state;
    state.status = SyncStatus::Published;
    const auto paths_of = synced_paths(paths);
    for (size_t i = 0; i < kSyncedFiles; ++i) {
        const std::optional<FileStamp> stamp = stamp_of(paths_of[i]);
        if (!stamp) return SyncState{};  // unpublished: a file readers cannot be sent to
        state.files[i] = *stamp;
    }
    return state;
}

// Compares by path, so a file replaced by renaming fails on its inode while appended metadata
// passes. After recovery, init withdraws the published state when this returns false.
bool still_describes(const SyncState& state, const DatabasePaths& paths) {
    if (state.status != SyncStatus::Published) return false;
    const auto paths_of = synced_paths(paths);
    for (size_t i = 0; i < kSyncedFiles; ++i) {
        if (!matches(state.files[i], stamp_of(paths_of[i]), i)) return false;
    }
    return true;
}

}  // namespace qlt
