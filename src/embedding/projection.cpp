/*
 * Loads a matrix from a projection file and multiplies vectors by it. Loading checks the magic,
 * then the dimensions, then the byte count the dimensions imply against the file's size, and only
 * then allocates and reads the values. A Projection it returns therefore holds exactly rows ×
 * columns values, and apply relies on that to index them without a bounds check; one filled by
 * hand must keep the same rule.
 */
#include "embedding/projection.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <string>

namespace qlt {
namespace {

constexpr std::array<char, 8> kMagic = {'Q', 'L', 'T', 'P', 'R', 'O', 'J', '1'};
// 8 + 2 × 4 = 16 bytes; the matrix values start right after them.
constexpr uint64_t kHeaderBytes = kMagic.size() + 2 * sizeof(uint32_t);

std::unexpected<Error> malformed(const std::filesystem::path& file, const std::string& reason) {
    return fail(ErrorCode::InvalidFormat, "Malformed projection file " + file.string() + ": " + reason);
}

// Each byte goes through uint8_t because char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and overwrite the higher bytes in the OR.
uint32_t read_u32(const char* bytes) {
    return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
           uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
}

}  // namespace

Result<std::vector<float>> Projection::apply(std::span<const float> input) const {
    if (input.size() != columns) {
        return fail(ErrorCode::DimensionMismatch,
                    "Projection expects " + std::to_string(columns) + " numbers, the image model gave " +
                        std::to_string(input.size()));
    }
    std::vector<float> output(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        // Widened before multiplying, since r × columns can pass 32 bits in a large matrix.
        const float* row = values.data() + size_t(r) * columns;
        // Summed in double, so a row is rounded to float once, at the end, and not after every
        // term.
        double sum = 0.0;
        for (uint32_t c = 0; c < columns; ++c) sum += double(row[c]) * double(input[c]);
        output[r] = float(sum);
    }
    return output;
}

// The size is checked against the header before the values are allocated, so a damaged
// header cannot ask for more memory than the file holds.
Result<Projection> load_projection(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(ErrorCode::IoError, "Failed to open projection file " + file.string());
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(file, error);
    if (error) return fail(ErrorCode::IoError, "Failed to read projection file " + file.string());
    std::array<char, kHeaderBytes> header{};
    // The size test also keeps size - kHeaderBytes below from wrapping around.
    if (size < kHeaderBytes || !in.read(header.data(), header.size())) return malformed(file, "too short");
    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) return malformed(file, "bad magic");
    Projection projection;
    projection.rows = read_u32(header.data() + 8);
    projection.columns = read_u32(header.data() + 12);
    if (projection.rows == 0 || projection.columns == 0) return malformed(file, "empty matrix");
    // The count fits in 64 bits (two 32-bit factors); its bytes may not, so the file's bytes
    // are divided instead: 2^31 x 2^31 floats would take 2^64 bytes, which wraps to 0.
    const uint64_t count = uint64_t(projection.rows) * projection.columns;
    const uint64_t value_bytes = size - kHeaderBytes;
    // The remainder is tested too, because the division drops it: 25 value bytes would give 25 / 4
    // = 6 and pass for a 2 x 3 matrix.
    if (value_bytes % sizeof(float) != 0 || value_bytes / sizeof(float) != count) {
        return malformed(file, "size does not match " + std::to_string(projection.rows) + " x " +
                                   std::to_string(projection.columns));
    }
    projection.values.resize(size_t(count));
    if (!in.read(reinterpret_cast<char*>(projection.values.data()), std::streamsize(value_bytes))) {
        return fail(ErrorCode::IoError, "Failed to read projection file " + file.string());
    }
    // The read above copies file bytes straight into floats, so a big-endian build must not
    // compile; the header does not depend on this, as read_u32 assembles it byte by byte.
    static_assert(std::endian::native == std::endian::little, "values are stored little-endian");
    return projection;
}

}  // namespace qlt
