"""Writes src/embedding/unicode_tables.cpp: the Unicode data the BERT word splitter needs, taken
from this interpreter's unicodedata (run it with the project's CPython 3.10: Unicode 13.0).

    .venv/bin/python scripts/generate_unicode_tables.py [OUTPUT]

OUTPUT defaults to the committed file; the tests write elsewhere and compare.

ASCII, the common case, also gets two plain arrays (class and lower case) that need no search.
The other tables are ranges or runs, never one entry per code point where a range will do:
  - character classes, as runs: (first code point << 8) | class, each run lasting up to the
    next run's first code point;
  - canonical combining classes other than 0, as ranges;
  - simple lower-case mappings, as ranges of equal offset with a stride of 1 or 2;
  - canonical decompositions, one level (one or two code points) per entry, applied
    recursively by the reader; Hangul syllables are decomposed arithmetically, not listed.
"""

import sys
import unicodedata
from pathlib import Path

OUTPUT = Path(__file__).resolve().parent.parent / "src" / "embedding" / "unicode_tables.cpp"
LAST_CODE_POINT = 0x10FFFF
HANGUL_SYLLABLES = range(0xAC00, 0xD7A4)
MAX_DECOMPOSITION_LENGTH = 4  # kMaxDecompositionLength in unicode_properties.hpp

# CharClass in unicode_tables.hpp
CLASS_NAMES = ["Word", "Removed", "Whitespace", "Punctuation", "NonspacingMark", "Ideograph"]
WORD, REMOVED, WHITESPACE, PUNCTUATION, NONSPACING_MARK, IDEOGRAPH = range(len(CLASS_NAMES))

# The CJK ideograph blocks that BERT splits into single characters, as the `tokenizers`
# package lists them.
IDEOGRAPH_RANGES = [(0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x20000, 0x2A6DF), (0x2A700, 0x2B73F),
                    (0x2B740, 0x2B81F), (0x2B920, 0x2CEAF), (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)]


def char_class(cp):
    c = chr(cp)
    category = unicodedata.category(c)
    if c in "\t\n\r":
        return WHITESPACE                      # control characters that BERT reads as spaces
    if cp in (0, 0xFFFD) or category in ("Cc", "Cf", "Co", "Cs"):
        return REMOVED                         # unassigned code points (Cn) stay, as in BERT
    if c.isspace():                            # the White_Space property for non-controls
        return WHITESPACE
    if any(first <= cp <= last for first, last in IDEOGRAPH_RANGES):
        return IDEOGRAPH
    if category.startswith("P") or (cp < 0x80 and c.isprintable() and not c.isalnum() and c != " "):
        return PUNCTUATION                     # every printable ASCII symbol counts, as in BERT
    if category == "Mn":
        return NONSPACING_MARK
    return WORD


def lowercase(cp):
    lowered = chr(cp).lower()
    if len(lowered) == 1:
        return ord(lowered)
    # Only U+0130 lower-cases to two code points; it decomposes first, so the mapping is unused.
    assert unicodedata.decomposition(chr(cp)) and not unicodedata.decomposition(chr(cp)).startswith("<"), hex(cp)
    return cp


def canonical_pair(cp):
    fields = unicodedata.decomposition(chr(cp)).split()
    if not fields or fields[0].startswith("<") or cp in HANGUL_SYLLABLES:
        return None
    assert len(fields) <= 2, hex(cp)
    return [int(field, 16) for field in fields]


def class_runs():
    runs, previous = [], None
    for cp in range(LAST_CODE_POINT + 1):
        current = char_class(cp)
        if current != previous:
            runs.append((cp << 8) | current)
            previous = current
    return runs


def combining_class_ranges():
    ranges = []
    for cp in range(LAST_CODE_POINT + 1):
        ccc = unicodedata.combining(chr(cp))
        if not ccc:
            continue
        if ranges and ranges[-1][1] == cp - 1 and ranges[-1][2] == ccc:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp, ccc])
    return ranges


def lowercase_ranges():
    ranges = []  # [first, last, delta, stride]
    for cp in range(LAST_CODE_POINT + 1):
        delta = lowercase(cp) - cp
        if not delta:
            continue
        if ranges:
            first, last, previous_delta, stride = ranges[-1]
            step = cp - last
            if previous_delta == delta and step in (1, 2) and (first == last or stride == step):
                ranges[-1][1], ranges[-1][3] = cp, step
                continue
        ranges.append([cp, cp, delta, 1])
    return ranges


def check_assumptions():
    """What unicode_properties.cpp and bert_words.cpp rely on, checked for every code point."""
    for cp in range(LAST_CODE_POINT + 1):
        c = chr(cp)
        nfd = unicodedata.normalize("NFD", c) if not 0xD800 <= cp <= 0xDFFF else c
        assert len(nfd) <= MAX_DECOMPOSITION_LENGTH, hex(cp)
        # Only word characters have a lower case, and it is a word character too: the class is
        # looked up once per character, before lower-casing.
        assert lowercase(cp) == cp or char_class(cp) == char_class(lowercase(cp)) == WORD, hex(cp)
        # A decomposition never yields a removed character or a space from a non-space.
        if nfd != c:
            assert all(char_class(ord(d)) != REMOVED for d in nfd), hex(cp)
            assert char_class(cp) == WHITESPACE or all(char_class(ord(d)) != WHITESPACE for d in nfd), hex(cp)
    # Short cuts in unicode_properties.cpp: nothing below U+0300 has a combining class and
    # nothing below U+00C0 decomposes (so ASCII needs neither lookup).
    assert not any(unicodedata.combining(chr(cp)) for cp in range(0x300))
    assert not any(canonical_pair(cp) for cp in range(0xC0))


def rows(items, per_row):
    for start in range(0, len(items), per_row):
        yield "    " + " ".join(items[start:start + per_row])


def main(output=OUTPUT):
    check_assumptions()
    runs = class_runs()
    combining = combining_class_ranges()
    lower = lowercase_ranges()
    pairs = [(cp, pair) for cp in range(LAST_CODE_POINT + 1) if (pair := canonical_pair(cp))]

    out = [
        "// Generated by scripts/generate_unicode_tables.py from Python's unicodedata "
        f"(Unicode {unicodedata.unidata_version}).",
        "// Do not edit; run the script again instead.",
        '#include "embedding/unicode_tables.hpp"',
        "",
        "namespace qlt::unicode {",
        "namespace {",
        "",
        "using enum CharClass;",
        "",
        "constexpr CharClass kAsciiClassData[0x80] = {",
        *rows([f"{CLASS_NAMES[char_class(cp)]}," for cp in range(0x80)], 8),
        "};",
        "",
        "constexpr char kAsciiLowercaseData[0x80] = {",
        *rows([f"0x{lowercase(cp):02x}," for cp in range(0x80)], 16),
        "};",
        "",
        f"constexpr uint32_t kCharClassRunData[] = {{  // {len(runs)} runs",
        *rows([f"0x{value:x}," for value in runs], 8),
        "};",
        "",
        f"constexpr CombiningClassRange kCombiningClassRangeData[] = {{  // {len(combining)} ranges",
        *rows([f"{{0x{a:x},0x{b:x},{c}}}," for a, b, c in combining], 5),
        "};",
        "",
        f"constexpr LowercaseRange kLowercaseRangeData[] = {{  // {len(lower)} ranges",
        *rows([f"{{0x{a:x},0x{b:x},{d},{s}}}," for a, b, d, s in lower], 4),
        "};",
        "",
        f"constexpr CanonicalDecomposition kCanonicalDecompositionData[] = {{  // {len(pairs)} entries",
        *rows([f"{{0x{cp:x},0x{p[0]:x},0x{p[1] if len(p) > 1 else 0:x}}}," for cp, p in pairs], 5),
        "};",
        "",
        "}  // namespace",
        "",
        "const std::span<const CharClass, 0x80> kAsciiClasses = kAsciiClassData;",
        "const std::span<const char, 0x80> kAsciiLowercase = kAsciiLowercaseData;",
        "const std::span<const uint32_t> kCharClassRuns = kCharClassRunData;",
        "const std::span<const CombiningClassRange> kCombiningClassRanges = kCombiningClassRangeData;",
        "const std::span<const LowercaseRange> kLowercaseRanges = kLowercaseRangeData;",
        "const std::span<const CanonicalDecomposition> kCanonicalDecompositions = kCanonicalDecompositionData;",
        "",
        "}  // namespace qlt::unicode",
        "",
    ]
    Path(output).write_text("\n".join(out))
    print(f"wrote {output} ({len(runs)} class runs, {len(combining)} combining ranges, "
          f"{len(lower)} lower-case ranges, {len(pairs)} decompositions)", file=sys.stderr)


if __name__ == "__main__":
    main(*sys.argv[1:])
