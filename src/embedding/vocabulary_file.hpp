// Reading a WordPiece vocabulary file (vocab.txt): one token per line, UTF-8, the id of a
// token being its line number counted from 0.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qlt {

// Vocabularies of BERT-like models hold tens of thousands of short tokens (about 230 KB);
// a larger file is not a vocabulary and is refused before it is read.
inline constexpr uintmax_t kMaxVocabularyFileBytes = 64u << 20;

// The tokens in line order. Trailing spaces, tabs and carriage returns are not part of a
// token (CR LF files read like LF files), nor is a UTF-8 byte order mark at the start of the
// file; a final line end is optional. Refused with a clear
// error: a missing file, a path that is not a regular file, a file larger than the limit, a
// read failure, a file without tokens, a line that is empty or not valid UTF-8.
Result<std::vector<std::string>> read_vocabulary_file(const std::filesystem::path& path);

}  // namespace qlt
