// Byte layout of the 64-byte header of vectors.bin (little-endian, packed) and typed
// access to its fields inside a mapped view.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qlt::vectors_file {

static_assert(std::endian::native == std::endian::little,
              "vectors.bin is little-endian and read in place");

inline constexpr uint64_t kHeaderSize = 64;
inline constexpr uint32_t kMagic = 0x00544C51;  // 'Q', 'L', 'T', 0
inline constexpr uint32_t kVersion = 1;
// Value of the slots-written field in a file that has not recorded it.
inline constexpr uint64_t kSlotsWrittenUnknown = 0xFFFFFFFFFFFFFFFFull;

inline constexpr uint64_t kMagicOffset = 0;
inline constexpr uint64_t kVersionOffset = 4;
inline constexpr uint64_t kDimensionOffset = 8;
inline constexpr uint64_t kCountOffset = 16;
inline constexpr uint64_t kCapacityOffset = 24;
// The first reserved 8 bytes: the number of slots ever written (a high-water mark).
inline constexpr uint64_t kSlotsWrittenOffset = 32;

template <typename T>
T read(const uint8_t* header, uint64_t offset) {
    T value;
    std::memcpy(&value, header + offset, sizeof value);
    return value;
}

template <typename T>
void write(uint8_t* header, uint64_t offset, T value) {
    std::memcpy(header + offset, &value, sizeof value);
}

}  // namespace qlt::vectors_file
