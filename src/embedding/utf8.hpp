// UTF-8 decoding with replacement and encoding, for the tokenizer's hot path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlt {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCodePoint {
    char32_t code_point;
    size_t length;  // bytes consumed, at least 1
};

// Decodes the code point at `pos` (< text.size()). A byte sequence that is not well-formed
// UTF-8 yields U+FFFD for each maximal ill-formed subpart, as the Unicode standard recommends
// and Python's "replace" error handler does: overlong forms, surrogates, values above U+10FFFF
// and truncated sequences never pass, and decoding always moves forward.
inline DecodedCodePoint decode_utf8(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    char32_t value;
    uint8_t second_min = 0x80, second_max = 0xBF;  // the range the second byte must fall in
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;  // overlong
        if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;  // overlong
        if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
        return {kReplacementCharacter, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t min = i == 1 ? second_min : 0x80, max = i == 1 ? second_max : 0xBF;
        if (pos + i >= text.size() || byte(pos + i) < min || byte(pos + i) > max)
            return {kReplacementCharacter, i};
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    return {value, length};
}

// Appends the UTF-8 form of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// True when every byte sequence of `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const DecodedCodePoint decoded = decode_utf8(text, pos);
        // U+FFFD decoded from its own three bytes is a character, not a replacement.
        if (decoded.code_point == kReplacementCharacter && text.substr(pos, 3) != "\xEF\xBF\xBD")
            return false;
        pos += decoded.length;
    }
    return true;
}

// True for the bytes that continue a multi-byte UTF-8 sequence.
inline bool is_utf8_continuation(char byte) { return (static_cast<uint8_t>(byte) & 0xC0) == 0x80; }

}  // namespace qlt
