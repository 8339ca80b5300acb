#include "embedding/wordpiece_tokenizer.hpp"

#include <algorithm>

#include "embedding/bert_words.hpp"
#include "embedding/utf8.hpp"
#include "embedding/vocabulary_file.hpp"

namespace qlt {
namespace {

constexpr std::string_view kContinuationPrefix = "##";

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::load(const std::filesystem::path& vocab) {
    auto tokens = read_vocabulary_file(vocab);
    if (!tokens) return std::unexpected(std::move(tokens.error()));

    WordPieceTokenizer tokenizer;
    for (size_t line = 0; line < tokens->size(); ++line) {
        const std::string& token = (*tokens)[line];
        const auto id = static_cast<int32_t>(line);
        auto [existing, inserted] = tokenizer.word_starts_.ids.try_emplace(token, id);
        if (!inserted)
            return fail(ErrorCode::InvalidFormat, "Vocabulary file " + vocab.string() + " line " +
                                                      std::to_string(line + 1) + " repeats the token \"" +
                                                      token + "\" of line " + std::to_string(existing->second + 1));
        tokenizer.word_starts_.longest = std::max(tokenizer.word_starts_.longest, token.size());
        if (token.size() > kContinuationPrefix.size() && token.starts_with(kContinuationPrefix)) {
            tokenizer.continuations_.ids.emplace(token.substr(kContinuationPrefix.size()), id);
            tokenizer.continuations_.longest =
                std::max(tokenizer.continuations_.longest, token.size() - kContinuationPrefix.size());
        }
    }
    const std::pair<std::string_view, int32_t*> specials[] = {
        {"[CLS]", &tokenizer.cls_id_}, {"[SEP]", &tokenizer.sep_id_},
        {"[UNK]", &tokenizer.unk_id_}, {"[PAD]", &tokenizer.pad_id_}};
    for (const auto& [name, id] : specials) {
        auto found = tokenizer.word_starts_.ids.find(name);
        if (found == tokenizer.word_starts_.ids.end())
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

// Greedy longest match first: the longest vocabulary piece that starts the rest of the word,
// shortened one code point at a time. A word with any part that no piece matches is one [UNK].
void WordPieceTokenizer::append_word(std::string_view word, size_t code_points, std::vector<int32_t>& ids) const {
    if (code_points > kMaxWordLength) {
        ids.push_back(unk_id_);
        return;
    }
    const size_t word_begin = ids.size();
    for (size_t start = 0; start < word.size();) {
        const PieceTable& pieces = start == 0 ? word_starts_ : continuations_;
        // No piece is longer than the longest key, so longer candidates are not looked up.
        size_t end = std::min(word.size(), start + pieces.longest);
        while (end > start && end < word.size() && is_utf8_continuation(word[end])) --end;
        auto found = pieces.ids.end();
        while (end > start && (found = pieces.ids.find(word.substr(start, end - start))) == pieces.ids.end()) {
            do --end;
            while (end > start && is_utf8_continuation(word[end]));
        }
        if (end == start) {
            ids.resize(word_begin);
            ids.push_back(unk_id_);
            return;
        }
        ids.push_back(found->second);
        start = end;
    }
}

}  // namespace qlt
