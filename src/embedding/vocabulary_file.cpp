/*
 * Turns a vocabulary file into a list of tokens in which a token's index is its line number
 * counted from 0. The path and size are checked first, then the whole file is read into one buffer
 * and cut at line feeds. The first problem ends the read with an error, so a caller gets a
 * complete list or none.
 */
#include "embedding/vocabulary_file.hpp"

#include <fstream>
#include <system_error>

#include "embedding/utf8.hpp"

namespace qlt {
namespace {

std::unexpected<Error> malformed(const std::filesystem::path& path, size_t line, const std::string& what) {
    return fail(ErrorCode::InvalidFormat,
                "Vocabulary file " + path.string() + " line " + std::to_string(line) + " " + what);
}

std::string_view without_trailing_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

}  // namespace

Result<std::vector<std::string>> read_vocabulary_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A missing path may be reported through the error code too, so that one value passes on to
    // the NotFound answer below.
    if (error && error != std::errc::no_such_file_or_directory)
        return fail(ErrorCode::IoError, "Failed to read vocabulary file: " + path.string());
    if (!std::filesystem::exists(status))
        return fail(ErrorCode::NotFound, "Vocabulary file not found: " + path.string());
    if (!std::filesystem::is_regular_file(status))
        return fail(ErrorCode::InvalidFormat, "Vocabulary path is not a regular file: " + path.string());
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return fail(ErrorCode::IoError, "Failed to read vocabulary file: " + path.string());
    if (size > kMaxVocabularyFileBytes)
        return fail(ErrorCode::InvalidFormat, "Vocabulary file " + path.string() + " is larger than " +
                                                  std::to_string(kMaxVocabularyFileBytes) + " bytes");

    std::string bytes(size, '\0');
    std::ifstream in(path, std::ios::binary);
    // A file that shrank since its size was taken fails in the read, and one that grew fails
    // because the peek finds another byte.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF)
        return fail(ErrorCode::IoError, "Failed to read vocabulary file: " + path.string());

    std::vector<std::string> tokens;
    // A byte order mark, as some editors write, is not part of the first token.
    const size_t first = std::string_view(bytes).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (size_t start = first; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string_view token = without_trailing_blanks(std::string_view(bytes).substr(start, end - start));
        // Each earlier line added exactly one token, so the count gives this line's number, from
        // 1.
        const size_t line = tokens.size() + 1;
        // Skipping an empty line instead would shift the index of every later token.
        if (token.empty()) return malformed(path, line, "is empty");
        if (!is_valid_utf8(token)) return malformed(path, line, "is not valid UTF-8");
        tokens.emplace_back(token);
        // For "a\nb\n" start goes 0, 2, 4 and the loop ends at size 4, so a final line feed adds
        // no empty line.
        start = end + 1;
    }
    if (tokens.empty()) return fail(ErrorCode::InvalidFormat, "Vocabulary file is empty: " + path.string());
    return tokens;
}

}  // namespace qlt
