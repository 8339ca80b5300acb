// A fast 64-bit hash of a byte string, for telling stored bytes from torn or stray ones. Not
// for security: anyone can make two inputs collide.
#pragma once

#include <cstdint>

namespace qlt {

uint64_t hash_bytes(const uint8_t* bytes, uint64_t size);

}  // namespace qlt
