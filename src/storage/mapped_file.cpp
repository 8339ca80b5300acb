#include "storage/mapped_file.hpp"

#include <algorithm>
#include <utility>

namespace qlt {

namespace {

constexpr uint64_t kGranularity = 4096;

}  // namespace

MappedFile::~MappedFile() { close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : file_(std::move(other.file_)),
      data_(std::exchange(other.data_, nullptr)),
      file_size_(std::exchange(other.file_size_, 0)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      path_(std::move(other.path_)),
      writable_(std::exchange(other.writable_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
        data_ = std::exchange(other.data_, nullptr);
        file_size_ = std::exchange(other.file_size_, 0);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
        path_ = std::move(other.path_);
        writable_ = std::exchange(other.writable_, false);
    }
    return *this;
}

Result<void> MappedFile::create(const std::filesystem::path& path, uint64_t size) {
    close();
    path_ = path;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

    // Open without truncating and lock first: the replacement must not destroy a file
    // that another writer still has mapped.
    posix::FileDescriptor file = posix::open_file(path, /*writable=*/true, /*create=*/true);
    if (!file.valid()) return fail(ErrorCode::IoError, "Failed to create file: " + path.string());
    if (!posix::try_lock(file, posix::LockMode::Exclusive)) {
        return fail(ErrorCode::IoError, "Failed to create file: " + path.string(), Failure::Locked);
    }
    if (!posix::set_length(file, 0) || !posix::set_length(file, size)) {
        return fail(ErrorCode::IoError, "Failed to set file size");
    }
    // A mapping needs at least one byte; an empty file cannot be mapped.
    if (size == 0) return fail(ErrorCode::IoError, "Failed to create file mapping");
    uint8_t* view = posix::map(file, size, /*writable=*/true);
    if (view == nullptr) return fail(ErrorCode::IoError, "Failed to map view of file");

    file_ = std::move(file);
    data_ = view;
    writable_ = true;
    mapped_size_ = size;
    file_size_ = 0;
    return {};
}

Result<void> MappedFile::open(const std::filesystem::path& path, bool writable) {
    close();
    path_ = path;
    if (!std::filesystem::exists(path)) {
        return fail(ErrorCode::IoError, "File does not exist: " + path.string());
    }
    posix::FileDescriptor file = posix::open_file(path, writable, /*create=*/false);
    if (!file.valid()) return fail(ErrorCode::IoError, "Failed to open file: " + path.string());
    if (!posix::try_lock(file, writable ? posix::LockMode::Exclusive : posix::LockMode::Shared)) {
        return fail(ErrorCode::IoError, "Failed to open file: " + path.string(), Failure::Locked);
    }
    // The size is read from the locked descriptor, so it is the size that gets mapped.
    const std::optional<uint64_t> size = posix::regular_file_size(file);
    if (!size) return fail(ErrorCode::IoError, "Failed to open file: " + path.string());

    uint8_t* view = nullptr;
    if (*size > 0) {
        view = posix::map(file, *size, writable);
        if (view == nullptr) return fail(ErrorCode::IoError, "Failed to map view of file");
    }
    // An empty file keeps its descriptor (and lock) without a view, so resize can grow it.
    file_ = std::move(file);
    data_ = view;
    writable_ = writable;
    file_size_ = *size;
    mapped_size_ = *size;
    return {};
}

Result<void> MappedFile::resize(uint64_t new_size) {
    if (!writable_) return fail(ErrorCode::IoError, "Cannot resize read-only mapping");
    if (mapped_size_ >= new_size) return {};

    release_view();
    const std::optional<uint64_t> length = grown_length(new_size);
    if (!length || !posix::set_length(file_, *length)) return fail(ErrorCode::IoError, "Failed to extend file");
    uint8_t* view = posix::map(file_, *length, /*writable=*/true);
    if (view == nullptr) return fail(ErrorCode::IoError, "Failed to map view after resize");
    data_ = view;
    mapped_size_ = *length;
    return {};
}

Result<void> MappedFile::extend(uint64_t new_size) {
    if (data_ == nullptr) return resize(new_size);
    if (!writable_) return fail(ErrorCode::IoError, "Cannot resize read-only mapping");
    if (mapped_size_ >= new_size) return {};
    const std::optional<uint64_t> length = grown_length(new_size);
    if (!length || !posix::set_length(file_, *length)) return fail(ErrorCode::IoError, "Failed to extend file");
    uint8_t* view = posix::map(file_, *length, /*writable=*/true);
    if (view == nullptr) return fail(ErrorCode::IoError, "Failed to map view after resize");
    // Both views show the same pages of the file, so what was written through the old one
    // is already in the new one; the old one goes without a flush.
    posix::unmap(data_, mapped_size_);
    data_ = view;
    mapped_size_ = *length;
    return {};
}

// After an earlier failed resize nothing is mapped, yet the file may already be longer than
// the request: the larger length is taken so the file never shrinks.
std::optional<uint64_t> MappedFile::grown_length(uint64_t new_size) const {
    if (new_size > UINT64_MAX - (kGranularity - 1)) return std::nullopt;
    const std::optional<uint64_t> current = file_.valid() ? posix::regular_file_size(file_) : std::nullopt;
    if (!current) return std::nullopt;
    const uint64_t rounded = (new_size + kGranularity - 1) / kGranularity * kGranularity;
    return std::max(rounded, *current);
}

Result<void> MappedFile::reserve(uint64_t offset, uint64_t length) {
    if (!writable_ || offset > mapped_size_ || length > mapped_size_ - offset) {
        return fail(ErrorCode::IoError, "Cannot reserve outside a writable mapping");
    }
    if (!posix::reserve(file_, offset, length)) return fail(ErrorCode::IoError, "Failed to reserve disk space");
    return {};
}

Result<void> MappedFile::flush() {
    if (data_ == nullptr || !writable_) return {};
    if (!posix::flush_view(data_, mapped_size_)) {
        return fail(ErrorCode::IoError, "Failed to flush file view");
    }
    if (!posix::flush_buffers(file_)) return fail(ErrorCode::IoError, "Failed to flush file buffers");
    return {};
}

void MappedFile::close() {
    release_view();
    file_.reset();
    file_size_ = 0;
    mapped_size_ = 0;  // also when an empty file was open without a view
}

void MappedFile::release_view() {
    if (data_ == nullptr) return;
    if (writable_) posix::flush_view(data_, mapped_size_);
    posix::unmap(data_, mapped_size_);
    data_ = nullptr;
    mapped_size_ = 0;
}

}  // namespace qlt
