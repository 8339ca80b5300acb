/*
 * Turns a byte string into its SHA-256 digest in one call, keeping nothing between calls.
 * sha256_hex passes the whole 64-byte blocks straight from the caller's memory to compress, then
 * builds the padded end of the message in a local buffer and passes that on too. Each compress
 * call folds one block into the eight-word state, so the blocks must go in message order. The
 * final state is then written out as text.
 */
#include "ingest/sha256.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qlt {
namespace {

using State = std::array<uint32_t, 8>;
constexpr size_t kBlockBytes = 64;

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Shifts make the result independent of the host's byte order and of the pointer's alignment:
// bytes 01 02 03 04 give 0x01020304 everywhere.
uint32_t load_big_endian(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// One application of the compression function to a 64-byte block.
void compress(State& state, const unsigned char* block) {
    std::array<uint32_t, 64> schedule;
    for (size_t t = 0; t < 16; ++t) schedule[t] = load_big_endian(block + 4 * t);
    // Each later word mixes four earlier ones; word 16 uses words 0, 1, 9 and 14. The sums wrap
    // modulo 2^32, as the algorithm requires.
    for (size_t t = 16; t < 64; ++t) {
        const uint32_t w15 = schedule[t - 15];
        const uint32_t w2 = schedule[t - 2];
        const uint32_t sigma0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
        const uint32_t sigma1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
        schedule[t] = schedule[t - 16] + sigma0 + schedule[t - 7] + sigma1;
    }

    // These are copies: state must keep its old values until the rounds are done, because they are
    // added back at the end.
    auto [a, b, c, d, e, f, g, h] = state;
    for (size_t t = 0; t < 64; ++t) {
        const uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t temp1 = h + sum1 + choose + kRoundConstants[t] + schedule[t];
        const uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t temp2 = sum0 + majority;
        // The shift runs from h down to a so that each variable takes its neighbour's value from
        // before this round.
        h = g;
        g = f;
        f = e;
        e = d + temp1;
        d = c;
        c = b;
        b = a;
        a = temp1 + temp2;
    }
    const State worked = {a, b, c, d, e, f, g, h};
    for (size_t i = 0; i < state.size(); ++i) state[i] += worked[i];
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    State state = kInitialState;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t whole_blocks = bytes.size() / kBlockBytes;
    for (size_t i = 0; i < whole_blocks; ++i) compress(state, data + i * kBlockBytes);

    // Padding: the remaining bytes, a 1 bit, zeros, and the message length in bits as a
    // big-endian 64-bit number, filling one block, or two when fewer than 9 bytes are free.
    std::array<unsigned char, 2 * kBlockBytes> tail{};
    const size_t remaining = bytes.size() % kBlockBytes;
    // The guard keeps memcpy from being given the null pointer that an empty view may hold.
    if (remaining > 0) std::memcpy(tail.data(), data + whole_blocks * kBlockBytes, remaining);
    tail[remaining] = 0x80;
    // The 9 bytes are the 0x80 marker and the length. With 55 bytes remaining the sum is 64 and
    // one block is enough; with 56 it is 65 and the tail takes two.
    const size_t tail_bytes = remaining + 9 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const uint64_t bit_length = uint64_t{bytes.size()} * 8;
    // Fills backwards from the last byte, lowest byte first. A 3-byte message has 24 bits, so the
    // last byte becomes 0x18 and the seven before it 0.
    for (size_t i = 0; i < 8; ++i) {
        tail[tail_bytes - 1 - i] = static_cast<unsigned char>(bit_length >> (8 * i));
    }
    for (size_t offset = 0; offset < tail_bytes; offset += kBlockBytes) {
        compress(state, tail.data() + offset);
    }

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof(State));
    for (const uint32_t word : state) {
        // Starting at the top four bits keeps leading zeros, so each word gives eight digits.
        for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(word >> shift) & 0x0F];
    }
    return hex;
}

}  // namespace qlt
