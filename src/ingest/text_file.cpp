/*
 * Reads a file whole into memory, either as raw bytes or with its line ends then normalised.
 */
#include "ingest/text_file.hpp"

#include <fstream>

namespace qlt {
namespace {

// Works in place, as out never passes in. Only the CR directly before an LF goes: "a\r\r\nb"
// becomes "a\r\nb".
void convert_crlf_to_lf(std::string& text) {
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
    // With an error code, a failed status query yields false instead of throwing.
    std::error_code status_error;
    if (!std::filesystem::is_regular_file(path, status_error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, size_t(in.gcount()));
    // Reaching the end also sets the fail bit, so only bad() tells a read error apart.
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = read_file_bytes(path);
    if (text) convert_crlf_to_lf(*text);
    return text;
}

}  // namespace qlt
