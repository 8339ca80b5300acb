// The 64-bit hash the storage files keep beside bytes whose arrival on disk they cannot assume:
// a reader recomputes it to tell bytes that were written from zeros, stale bytes or torn ones.
// It detects damage; it is not meant to resist anyone crafting a collision.
#pragma once

#include <cstdint>

namespace qlt {

// `bytes` may be null when `size` is 0.
uint64_t content_hash(const uint8_t* bytes, uint64_t size);

}  // namespace qlt
