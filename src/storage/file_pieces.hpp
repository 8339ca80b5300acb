// Reads the first bytes of an open file a piece at a time through one buffer of 64 KiB, small
// enough to come from the heap: a file-sized buffer would be mapped by the allocator, and giving
// it back raises glibc's mapping threshold, after which later large blocks stay in the heap once
// freed (a reopened graph held 80 more bytes per vector that way).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/posix_file.hpp"

namespace qlt {

class FilePieces {
public:
    FilePieces(const posix::FileDescriptor& file, uint64_t length) : file_(file), left_(length) {}

    // The next piece of the file; empty after the last; nothing when the file refuses a read.
    std::optional<std::string_view> next() {
        const uint64_t size = std::min(kPieceBytes, left_);
        buffer_.resize(static_cast<size_t>(size));
        const std::optional<uint64_t> read = posix::read_at(file_, offset_, buffer_.data(), size);
        if (!read || *read != size) return std::nullopt;
        offset_ += size;
        left_ -= size;
        return std::string_view(buffer_.data(), buffer_.size());
    }

private:
    static constexpr uint64_t kPieceBytes = uint64_t{64} << 10;

    const posix::FileDescriptor& file_;
    uint64_t left_;
    uint64_t offset_ = 0;
    std::vector<char> buffer_;
};

}  // namespace qlt
