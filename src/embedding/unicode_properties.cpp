/*
 * Answers questions about single code points from sorted constant tables, keeping no state of its
 * own. Class and lower case index an array for ASCII; other lookups binary-search for the entry
 * that could hold the code point, then check that it does where the table has gaps. Decomposition
 * computes Hangul syllables and expands other characters recursively through the table.
 */
#include "embedding/unicode_properties.hpp"

#include <algorithm>

namespace qlt::unicode {
namespace {

// The runs must begin at or below the lowest c passed in (0x80), because the entry before `after`
// is read without a check for begin().
CharClass class_from_runs(char32_t c) {
    // The last run whose first code point is at most c; run entries compare as (first << 8).
    auto after = std::upper_bound(kCharClassRuns.begin(), kCharClassRuns.end(), c,
                                  [](char32_t cp, uint32_t run) { return cp < (run >> 8); });
    return static_cast<CharClass>(*(after - 1) & 0xFF);
}

char32_t lower_from_ranges(char32_t c) {
    auto after = std::upper_bound(kLowercaseRanges.begin(), kLowercaseRanges.end(), c,
                                  [](char32_t cp, const LowercaseRange& r) { return cp < r.first; });
    if (after == kLowercaseRanges.begin()) return c;
    const LowercaseRange& range = *(after - 1);
    // With first 0x100 and stride 2, 0x102 is mapped but 0x101 is returned unchanged.
    if (c > range.last || (c - range.first) % range.stride != 0) return c;
    // Added as signed numbers because delta may be negative.
    return static_cast<char32_t>(static_cast<int32_t>(c) + range.delta);
}

// Hangul syllables decompose arithmetically into two or three conjoining jamo.
constexpr char32_t kHangulFirst = 0xAC00, kHangulCount = 11172;
// kTrailingBase lies one before the first trailing jamo, since a trailing index of 0 means the
// syllable has none.
constexpr char32_t kLeadingBase = 0x1100, kVowelBase = 0x1161, kTrailingBase = 0x11A7;
constexpr char32_t kVowelCount = 21, kTrailingCount = 28;

// Appends at `length` and returns the new length. Nothing here checks the bound of `out`: no full
// decomposition may exceed kMaxDecompositionLength.
size_t decompose_into(char32_t c, Decomposition& out, size_t length) {
    if (c - kHangulFirst < kHangulCount) {  // unsigned: code points below the block wrap around
        // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
        // U+1161, and 10588 % 28 = 4 gives U+11AB.
        char32_t index = c - kHangulFirst;
        out[length++] = kLeadingBase + index / (kVowelCount * kTrailingCount);
        out[length++] = kVowelBase + index % (kVowelCount * kTrailingCount) / kTrailingCount;
        if (char32_t trailing = index % kTrailingCount) out[length++] = kTrailingBase + trailing;
        return length;
    }
    auto found = std::lower_bound(
        kCanonicalDecompositions.begin(), kCanonicalDecompositions.end(), c,
        [](const CanonicalDecomposition& d, char32_t cp) { return d.code_point < cp; });
    if (found == kCanonicalDecompositions.end() || found->code_point != c) {
        out[length++] = c;
        return length;
    }
    // The table holds one level only, so both parts are expanded again, first before second to
    // keep their order: U+01D5 becomes U+00DC U+0304, then U+0055 U+0308 U+0304.
    length = decompose_into(found->first, out, length);
    return found->second ? decompose_into(found->second, out, length) : length;
}

}  // namespace

CharClass char_class(char32_t c) { return c < 0x80 ? kAsciiClasses[c] : class_from_runs(c); }

uint8_t combining_class(char32_t c) {
    if (c < 0x300) return 0;  // the first combining mark is U+0300
    auto after = std::upper_bound(kCombiningClassRanges.begin(), kCombiningClassRanges.end(), c,
                                  [](char32_t cp, const CombiningClassRange& r) { return cp < r.first; });
    // A code point before the first range or in a gap between two has class 0.
    if (after == kCombiningClassRanges.begin() || c > (after - 1)->last) return 0;
    return (after - 1)->combining_class;
}

char32_t to_lower(char32_t c) { return c < 0x80 ? static_cast<char32_t>(kAsciiLowercase[c]) : lower_from_ranges(c); }

size_t decompose(char32_t c, Decomposition& out) {
    if (c < 0xC0) {  // nothing below U+00C0 decomposes
        out[0] = c;
        return 1;
    }
    return decompose_into(c, out, 0);
}

}  // namespace qlt::unicode
