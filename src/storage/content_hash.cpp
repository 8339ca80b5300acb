/*
 * Mixes in eight bytes at a time, starting from a value that includes the size, since zero padding
 * alone would not tell a short tail from one ending in zero bytes.
 */
#include "storage/content_hash.hpp"

#include <cstring>

namespace qlt {

uint64_t content_hash(const uint8_t* bytes, uint64_t size) {
    uint64_t hash = 0x243F6A8885A308D3ull ^ size;
    uint64_t word = 0;
    for (uint64_t i = 0; i + sizeof word <= size; i += sizeof word) {
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    // For 11 bytes the loop takes 8 and the last 3 are padded with zeros here.
    word = 0;
    if (const uint64_t tail = size % sizeof word; tail != 0) std::memcpy(&word, bytes + size - tail, tail);
    hash = (hash ^ word) * 0xD6E8FEB86659FD93ull;
    return hash ^ (hash >> 32);
}

}  // namespace qlt
