// The few POSIX file calls the storage layer needs, each reduced to the one effect it is
// used for and reporting success as a bool. Messages are chosen by the callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qlt::posix {

// Owns one file descriptor and closes it when destroyed or reset; movable, not copyable.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

enum class LockMode { Shared, Exclusive };

// Opens `path` for reading, or for reading and writing. With `create` a missing file is
// created; an existing file is never truncated here, so that the caller can lock it first.
// Returns an invalid descriptor on failure.
FileDescriptor open_file(const std::filesystem::path& path, bool writable, bool create);

// Takes an advisory lock without waiting. It lasts until the descriptor is closed and
// conflicts with other opens of the file, in this process or another one. Returns false
// when a conflicting lock is held.
bool try_lock(const FileDescriptor& file, LockMode mode);

// The length of the open file, or nothing when it is not a regular file.
std::optional<uint64_t> regular_file_size(const FileDescriptor& file);

// Sets the file's length to exactly `length` bytes; growth reads as zero bytes.
bool set_length(const FileDescriptor& file, uint64_t length);

// Allocates disk blocks for bytes [offset, offset + length), growing the file when the range
// ends beyond it, so that later writes to that range (through a mapping too) cannot fail for
// lack of space. Returns false when the disk cannot hold them.
bool reserve(const FileDescriptor& file, uint64_t offset, uint64_t length);

// Maps the first `length` bytes of the file, shared with the file, for reading or for
// reading and writing. Returns null on failure.
uint8_t* map(const FileDescriptor& file, uint64_t length, bool writable);

// Writes every modified page of a mapped view to the file and waits for it.
bool flush_view(uint8_t* view, uint64_t length);

// Releases a view returned by map().
void unmap(uint8_t* view, uint64_t length);

// Writes all `size` bytes at `offset`, resuming after short writes. Returns false when the
// file refuses them (a full disk, an I/O error); part of them may then have been written.
bool write_at(const FileDescriptor& file, uint64_t offset, const void* data, uint64_t size);

// Reads up to `size` bytes at `offset`, resuming after short reads; fewer only where the file
// ends. Returns how many bytes were read, or nothing when the file refuses the read (an I/O
// error). Safe to call from several threads on one descriptor.
std::optional<uint64_t> read_at(const FileDescriptor& file, uint64_t offset, void* data, uint64_t size);

// Makes the file's written data durable on disk.
bool flush_buffers(const FileDescriptor& file);

// Makes a file or directory durable by path: used after writing a file through a stream,
// and on a directory after renaming a file into it.
bool sync_path(const std::filesystem::path& path);

}  // namespace qlt::posix
