/*
 * Builds a tokenizer from a vocabulary file and turns text into token ids. Loading sorts the
 * tokens into two tries, one for the start of a word and one for its continuation, and looks up
 * the four special ids. Encoding splits the text into words and appends the pieces of each to one
 * id list, taking the first piece from one trie and the rest from the other.
 */
#include "embedding/wordpiece_tokenizer.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "embedding/bert_words.hpp"
#include "embedding/vocabulary_file.hpp"

namespace qlt {
namespace {

constexpr std::string_view kContinuationPrefix = "##";

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::load(const std::filesystem::path& vocab) {
    auto tokens = read_vocabulary_file(vocab);
    if (!tokens) return std::unexpected(std::move(tokens.error()));

    // The keys are views into the strings of tokens, which therefore must stay unchanged while
    // this map is in use.
    std::unordered_map<std::string_view, int32_t> ids;
    std::vector<std::pair<std::string_view, int32_t>> word_starts, continuations;
    for (size_t line = 0; line < tokens->size(); ++line) {
        const std::string_view token = (*tokens)[line];
        // The file size limit of 64 MiB keeps the line count far inside the range of int32_t.
        const auto id = static_cast<int32_t>(line);
        auto [existing, inserted] = ids.try_emplace(token, id);
        if (!inserted)
            return fail(ErrorCode::InvalidFormat, "Vocabulary file " + vocab.string() + " line " +
                                                      std::to_string(line + 1) + " repeats the token \"" +
                                                      std::string(token) + "\" of line " +
                                                      std::to_string(existing->second + 1));
        word_starts.emplace_back(token, id);
        // A bare "##" is left out here, since its remainder would be an empty piece.
        if (token.size() > kContinuationPrefix.size() && token.starts_with(kContinuationPrefix))
            continuations.emplace_back(token.substr(kContinuationPrefix.size()), id);
    }

    WordPieceTokenizer tokenizer(PieceTrie(std::move(word_starts)), PieceTrie(std::move(continuations)));
    const std::pair<std::string_view, int32_t*> specials[] = {
        {"[CLS]", &tokenizer.cls_id_}, {"[SEP]", &tokenizer.sep_id_},
        {"[UNK]", &tokenizer.unk_id_}, {"[PAD]", &tokenizer.pad_id_}};
    // Each id is written through its pointer into the tokenizer, so this has to finish before the
    // tokenizer is returned.
    for (const auto& [name, id] : specials) {
        auto found = ids.find(name);
        if (found == ids.end())
            return fail(ErrorCode::InvalidFormat, "Vocabulary file " + vocab.string() +
                                                      " lacks the special token " + std::string(name));
        *id = found->second;
    }
    return tokenizer;
}

std::vector<int32_t> WordPieceTokenizer::encode(std::string_view text) const {
    std::vector<int32_t> ids;
    split_bert_words(text, [&](std::string_view word, size_t code_points) { append_word(word, code_points, ids); });
    return ids;
}

// Greedy longest match first: the longest vocabulary piece that starts the rest of the word.
// A word with any part that no piece matches is one [UNK].
void WordPieceTokenizer::append_word(std::string_view word, size_t code_points, std::vector<int32_t>& ids) const {
    if (code_points > kMaxWordLength) {
        ids.push_back(unk_id_);
        return;
    }
    // Remembers where this word's ids begin, so that a failure can drop them and keep those of
    // earlier words.
    const size_t word_begin = ids.size();
    for (size_t start = 0; start < word.size();) {
        // With the tokens "un" and "##related", "unrelated" matches "un" at 0 here, then "related"
        // at 2 among the continuations.
        const PieceTrie& pieces = start == 0 ? word_starts_ : continuations_;
        // Pieces are whole UTF-8 characters, so a match always ends on a character boundary.
        const PieceTrie::Match match = pieces.longest_prefix(word.substr(start));
        // Going on after an empty match would leave start where it is and loop forever.
        if (match.length == 0) {
            ids.resize(word_begin);
            ids.push_back(unk_id_);
            return;
        }
        ids.push_back(match.id);
        start += match.length;
    }
}

}  // namespace qlt
