// One whole file mapped into memory with a single view, kept until close. Writable opens
// and creates hold an exclusive lock on the file, read-only opens a shared one, so that
// a second writer (in this or another process) is refused instead of corrupting the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    // Creates (or replaces) the file with `size` zero bytes and maps it for writing.
    // Missing parent directories are created. A file that another writer holds is left alone.
    Result<void> create(const std::filesystem::path& path, uint64_t size);

    // Maps an existing file whole. An empty file opens with no view.
    Result<void> open(const std::filesystem::path& path, bool writable);

    // Grows a writable mapping to at least `new_size` bytes, rounded up to 4096; never
    // shrinks. The view may move. On failure the file stays open with no view.
    Result<void> resize(uint64_t new_size);

    // As resize, for owners whose readers must never find the view gone: the current view
    // stays until the larger one is mapped, so a failure leaves the mapping as it was.
    Result<void> extend(uint64_t new_size);

    // Allocates disk space for bytes [offset, offset + length) of a writable mapping, which must
    // lie inside it: a write through the mapping to space the disk does not have would kill
    // the process, so everything written that way is reserved first.
    Result<void> reserve(uint64_t offset, uint64_t length);

    // Writes modified pages to the file and makes them durable.
    Result<void> flush();

    // Flushes (ignoring failure), unmaps and closes; harmless when already closed.
    void close();

    uint8_t* data() const { return data_; }
    // Where the start of the view is kept: it reads data() as it is after any later remapping.
    const uint8_t* const* data_location() const { return &data_; }
    uint64_t file_size() const { return file_size_; }
    uint64_t mapped_size() const { return mapped_size_; }
    bool writable() const { return writable_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void release_view();
    // The length a growth to `new_size` gives the file, or nothing when it cannot be known.
    std::optional<uint64_t> grown_length(uint64_t new_size) const;

    posix::FileDescriptor file_;
    uint8_t* data_ = nullptr;
    uint64_t file_size_ = 0;
    uint64_t mapped_size_ = 0;
    std::filesystem::path path_;
    bool writable_ = false;
};

}  // namespace qlt
