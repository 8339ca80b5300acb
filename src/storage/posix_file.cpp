/*
 * Turns kernel file calls into results a caller can test: an invalid descriptor, false, null or an
 * empty optional. A descriptor from open_file is owned by one FileDescriptor, and the other calls
 * borrow its number without closing it. Calls that a signal can interrupt are mostly repeated
 * while they report EINTR, and 64-bit offsets are checked against off_t before they are narrowed.
 * No state is kept between calls beyond the descriptor itself.
 */
#include "storage/posix_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace qlt::posix {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the object holding -1.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) {
        ::close(fd_);  // the descriptor is released even when close reports an error
        fd_ = -1;
    }
}

FileDescriptor open_file(const std::filesystem::path& path, bool writable, bool create) {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would also
    // keep a flock lock alive after this process closed its own copy.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

bool try_lock(const FileDescriptor& file, LockMode mode) {
    // With LOCK_NB a conflicting lock fails at once with EWOULDBLOCK, so the loop below repeats
    // only for signals.
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
        rc = ::flock(file.get(), operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::optional<uint64_t> regular_file_size(const FileDescriptor& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool set_length(const FileDescriptor& file, uint64_t length) {
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    int rc;
    do {
        rc = ::ftruncate(file.get(), static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool reserve(const FileDescriptor& file, uint64_t offset, uint64_t length) {
    constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // posix_fallocate rejects a zero length, so an empty range succeeds here without reaching it.
    if (length == 0) return true;
    // Subtracting avoids a sum that could wrap: with offset at kLargest - 10, a length of 20
    // exceeds the remaining 10 and is refused.
    if (offset > kLargest || length > kLargest - offset) return false;
    int rc;
    do {
        // posix_fallocate reports its error as the return value, not through errno.
        rc = ::posix_fallocate(file.get(), static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (rc == EINTR);
    return rc == 0;
}

uint8_t* map(const FileDescriptor& file, uint64_t length, bool writable) {
    // mmap rejects an empty mapping, so a zero length gives null, as a failure does.
    if (length == 0 || length > std::numeric_limits<size_t>::max()) return nullptr;
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = ::mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED,
                        file.get(), 0);
    return view == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view);
}

bool flush_view(uint8_t* view, uint64_t length) {
    return ::msync(view, static_cast<size_t>(length), MS_SYNC) == 0;
}

void unmap(uint8_t* view, uint64_t length) { ::munmap(view, static_cast<size_t>(length)); }

bool write_at(const FileDescriptor& file, uint64_t offset, const void* data, uint64_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t written = ::pwrite(file.get(), bytes, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since repeating it might never finish.
        if (written <= 0) return false;
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<uint64_t>(written);
    }
    return true;
}

std::optional<uint64_t> read_at(const FileDescriptor& file, uint64_t offset, void* data, uint64_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    uint64_t done = 0;
    while (done < size) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
        const ssize_t got = ::pread(file.get(), bytes + done, static_cast<size_t>(size - done), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        // Reading 20 bytes at offset 90 of a 100-byte file gets 10, then 0 here, and returns 10.
        if (got == 0) break;  // the end of the file
        done += static_cast<uint64_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return done;
}

bool flush_buffers(const FileDescriptor& file) {
    int rc;
    do {
        rc = ::fsync(file.get());
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool sync_path(const std::filesystem::path& path) {
    // Read-only access is enough for fsync here, and a directory cannot be opened for writing.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.valid() && flush_buffers(file);
}

}  // namespace qlt::posix
