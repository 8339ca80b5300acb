// The WordPiece tokenizer of uncased BERT models (all-MiniLM-L6-v2 among them): BERT's basic
// tokenization into words, then greedy longest-match-first pieces from the vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "embedding/piece_trie.hpp"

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
    WordPieceTokenizer(PieceTrie word_starts, PieceTrie continuations)
        : word_starts_(std::move(word_starts)), continuations_(std::move(continuations)) {}

    void append_word(std::string_view word, size_t code_points, std::vector<int32_t>& ids) const;

    PieceTrie word_starts_;    // every token, for the first piece of a word
    PieceTrie continuations_;  // the "##" tokens without "##", for the pieces that continue it
    int32_t cls_id_ = 0, sep_id_ = 0, pad_id_ = 0, unk_id_ = 0;
};

}  // namespace qlt
