/*
 * Turns a SyncState into a fixed 128-byte image and back, and pairs that file with a lock showing
 * whether its writer is alive. SyncStateWriter opens and locks the file, then each write reads the
 * stored sequence, adds one and overwrites the image from offset 0. Readers go through
 * read_sync_state, which rejects an image whose length, magic, check word or status is wrong, and
 * ask writer_holds about the lock. The stamp_of overloads produce the device, inode and length
 * that a state carries.
 */
#include "storage/sync_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "storage/content_hash.hpp"

namespace qlt {
namespace {

constexpr char kMagic[8] = {'Q', 'L', 'T', 'S', 'Y', 'N', 'C', '1'};
constexpr uint64_t kFileSize = 128;
constexpr uint64_t kStampsOffset = 24;
// With four files this is 24 + 4 * 24 = 120, so the 8-byte check word ends exactly at kFileSize; a
// fifth stamp would need a larger file.
constexpr uint64_t kCheckOffset = kStampsOffset + kSyncedFiles * 24;

void put_u64(uint8_t* bytes, uint64_t offset, uint64_t value) { std::memcpy(bytes + offset, &value, 8); }
uint64_t get_u64(const uint8_t* bytes, uint64_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes + offset, 8);
    return value;
}

std::array<uint8_t, kFileSize> encode(const SyncState& state) {
    // Zero-filled because no field is written to bytes 12 to 15, yet the check word covers them.
    std::array<uint8_t, kFileSize> bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    const auto status = static_cast<uint32_t>(state.status);
    std::memcpy(bytes.data() + 8, &status, 4);
    put_u64(bytes.data(), 16, state.sequence);
    for (size_t i = 0; i < kSyncedFiles; ++i) {
        const uint64_t at = kStampsOffset + i * 24;
        put_u64(bytes.data(), at, state.files[i].device);
        put_u64(bytes.data(), at + 8, state.files[i].inode);
        put_u64(bytes.data(), at + 16, state.files[i].length);
    }
    put_u64(bytes.data(), kCheckOffset, content_hash(bytes.data(), kCheckOffset));
    return bytes;
}

// A lock over the whole file, owned by the open file description rather than the process, so
// that this process opening and closing the file elsewhere (a reader beside its writer) does
// not drop it; it ends when the writer's descriptor is closed or its process dies.
struct flock whole_file_lock(short type) {
    // Zeroing also sets l_pid to 0, which the F_OFD_ commands require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however large it grows, so a newly created empty
    // file is covered too.
    lock.l_len = 0;
    return lock;
}

}  // namespace

std::filesystem::path sync_state_path(const std::filesystem::path& directory) { return directory / "sync.state"; }

std::optional<FileStamp> stamp_of(const posix::FileDescriptor& file) {
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<uint64_t>(info.st_size)};
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Absence is a valid answer, given as inode 0; any other failure leaves the file's state
        // unknown and gives nothing.
        if (errno == ENOENT) return FileStamp{};
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<uint64_t>(info.st_size)};
}

std::optional<SyncState> read_sync_state(const posix::FileDescriptor& file) {
    std::array<uint8_t, kFileSize> bytes{};
    const std::optional<uint64_t> read = posix::read_at(file, 0, bytes.data(), bytes.size());
    if (!read || *read != kFileSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    if (get_u64(bytes.data(), kCheckOffset) != content_hash(bytes.data(), kCheckOffset)) return std::nullopt;
    uint32_t status;
    std::memcpy(&status, bytes.data() + 8, 4);
    // A matching check word does not prove that the value is an enumerator, so it is tested before
    // the cast.
    if (status != static_cast<uint32_t>(SyncStatus::Published) &&
        status != static_cast<uint32_t>(SyncStatus::Unpublished)) {
        return std::nullopt;
    }
    SyncState state;
    state.status = static_cast<SyncStatus>(status);
    state.sequence = get_u64(bytes.data(), 16);
    for (size_t i = 0; i < kSyncedFiles; ++i) {
        const uint64_t at = kStampsOffset + i * 24;
        state.files[i] = {get_u64(bytes.data(), at), get_u64(bytes.data(), at + 8), get_u64(bytes.data(), at + 16)};
    }
    return state;
}

bool writer_holds(const posix::FileDescriptor& file) {
    struct flock query = whole_file_lock(F_WRLCK);
    // Asks whether a write lock could be placed: the kernel sets l_type to F_UNLCK if so, else
    // describes the lock in the way. A descriptor sharing the writer's open file description sees
    // no conflict, and a failed query also counts as no writer.
    if (::fcntl(file.get(), F_OFD_GETLK, &query) != 0) return false;
    return query.l_type != F_UNLCK;
}

Result<SyncStateWriter> SyncStateWriter::open(const std::filesystem::path& directory) {
    posix::FileDescriptor file = posix::open_file(sync_state_path(directory), /*writable=*/true, /*create=*/true);
    if (!file.valid()) return fail(ErrorCode::IoError, "Failed to open file: " + sync_state_path(directory).string());
    // The database's own lock on vectors.bin already keeps out a second writer; this one only
    // tells readers that a writer is alive, so a conflict here is no reason to refuse.
    struct flock lock = whole_file_lock(F_WRLCK);
    (void)::fcntl(file.get(), F_OFD_SETLK, &lock);
    return SyncStateWriter(std::move(file));
}

SyncState SyncStateWriter::current() const { return read_sync_state(file_).value_or(SyncState{}); }

Result<void> SyncStateWriter::write(SyncState state) {
    // The caller's sequence is ignored. After a stored 7 the next image carries 8; when the file
    // holds nothing readable, current() yields 0 and the count restarts at 1.
    state.sequence = current().sequence + 1;
    const auto bytes = encode(state);
    if (!posix::write_at(file_, 0, bytes.data(), bytes.size())) {
        return fail(ErrorCode::IoError, "Failed to write file: " + sync_state_path("").string());
    }
    return {};
}

}  // namespace qlt
