// The WordPiece tokenizer of uncased BERT models (all-MiniLM-L6-v2 among them): BERT's basic
// tokenization into words, then greedy longest-match-first pieces from the vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace qlt {

class WordPieceTokenizer {
public:
    // Longer words (in code points, after normalisation) become one [UNK].
    static constexpr size_t kMaxWordLength = 100;

    // Reads a vocabulary file (see vocabulary_file.hpp). Refused with a clear error as well:
    // a token listed twice, and a vocabulary without [CLS], [SEP], [UNK] or [PAD].
    static Result<WordPieceTokenizer> load(const std::filesystem::path& vocab);

    // The ids of the text's pieces, without [CLS] and [SEP]. Never fails: invalid UTF-8 is
    // decoded with U+FFFD, which BERT's cleaning removes (see bert_words.hpp). Thread-safe.
    std::vector<int32_t> encode(std::string_view text) const;

    int32_t cls_id() const { return cls_id_; }
    int32_t sep_id() const { return sep_id_; }
    int32_t pad_id() const { return pad_id_; }
    int32_t unk_id() const { return unk_id_; }

private:
    // Looked up by string_view, so no piece is copied to be found.
    struct TokenHash {
        using is_transparent = void;
        size_t operator()(std::string_view token) const { return std::hash<std::string_view>{}(token); }
    };
    using TokenIds = std::unordered_map<std::string, int32_t, TokenHash, std::equal_to<>>;

    // Every token, for the first piece of a word, and the "##" tokens without their prefix,
    // for the pieces that continue it; each with the byte length of its longest key, where
    // the search for the longest match starts.
    struct PieceTable {
        TokenIds ids;
        size_t longest = 0;
    };

    void append_word(std::string_view word, size_t code_points, std::vector<int32_t>& ids) const;

    PieceTable word_starts_;
    PieceTable continuations_;
    int32_t cls_id_ = 0, sep_id_ = 0, pad_id_ = 0, unk_id_ = 0;
};

}  // namespace qlt
