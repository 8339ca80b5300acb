// Unicode character data for BERT's text normalisation, generated into unicode_tables.cpp by
// scripts/generate_unicode_tables.py from Python's unicodedata. Read through
// unicode_properties.hpp, which knows how each table is laid out.
#pragma once

#include <cstdint>
#include <span>

namespace qlt::unicode {

// What BERT's basic tokenizer does with a character.
enum class CharClass : uint8_t {
    Word = 0,            // part of a word (letters, digits, symbols, unassigned code points)
    Removed = 1,         // control, format, private-use and surrogate code points, NUL, U+FFFD
    Whitespace = 2,      // White_Space, with tab, line feed and carriage return
    Punctuation = 3,     // categories P*, and every printable ASCII character but letters and digits
    NonspacingMark = 4,  // category Mn: dropped after canonical decomposition
    Ideograph = 5,       // CJK ideograph: a word of its own
};

// The class and the lower case of each ASCII character, indexed by its code.
extern const std::span<const CharClass, 0x80> kAsciiClasses;
extern const std::span<const char, 0x80> kAsciiLowercase;

// Runs of equal class over all code points, ascending: each entry is (first << 8) | class and
// holds up to the next entry's first code point.
extern const std::span<const uint32_t> kCharClassRuns;

// Code points first..last share a canonical combining class other than 0; all others have 0.
struct CombiningClassRange {
    char32_t first;
    char32_t last;
    uint8_t combining_class;
};
extern const std::span<const CombiningClassRange> kCombiningClassRanges;

// Code points first, first + stride, ... up to last lower-case to themselves plus delta.
struct LowercaseRange {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint8_t stride;
};
extern const std::span<const LowercaseRange> kLowercaseRanges;

// One level of canonical decomposition, ascending by code point; second is 0 for a singleton.
// Hangul syllables are not listed: they decompose arithmetically.
struct CanonicalDecomposition {
    char32_t code_point;
    char32_t first;
    char32_t second;
};
extern const std::span<const CanonicalDecomposition> kCanonicalDecompositions;

}  // namespace qlt::unicode
