// Per-character Unicode lookups over the generated tables: class, canonical combining class,
// lower case and canonical decomposition. ASCII is answered from plain arrays; everything
// else by a binary search over ranges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "embedding/unicode_tables.hpp"

namespace qlt::unicode {

// The longest full canonical decomposition of one code point (checked by the generator).
inline constexpr size_t kMaxDecompositionLength = 4;

using Decomposition = std::array<char32_t, kMaxDecompositionLength>;

CharClass char_class(char32_t c);
uint8_t combining_class(char32_t c);

// The simple lower-case mapping; the code point itself when it has none.
char32_t to_lower(char32_t c);

// Writes the full canonical decomposition of `c` (the character itself when it has none),
// before canonical reordering, and returns its length.
size_t decompose(char32_t c, Decomposition& out);

}  // namespace qlt::unicode
