// Byte classes and case folding of the ingest's text patterns. Text is handled as bytes: only
// the ASCII letters fold, and every byte above 0x7F belongs to no class.
#pragma once

#include <string>
#include <string_view>

namespace qlt::ascii {

// \s: space, TAB, LF, VT, FF or CR.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// \d
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// \w: ASCII letter, digit or underscore.
constexpr bool is_word(char c) {
    return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bytes that "." does not match.
constexpr bool is_line_break(char c) { return c == '\n' || c == '\r'; }

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string to_lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = to_lower(c);
    return folded;
}

inline std::string to_upper(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = to_upper(c);
    return folded;
}

}  // namespace qlt::ascii
