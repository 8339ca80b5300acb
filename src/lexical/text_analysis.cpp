/*
 * Both tokenize and placed_terms walk the text with for_each_word and pass each word through
 * term_of, so they yield the same terms in the same order and differ only in the offsets kept.
 * term_of folds case, then drops short words and stop words, then stems. split_words takes the
 * same walk but skips those steps. The only state that outlives a call is the stop-word set, built
 * on first use and read-only afterwards.
 */
#include "lexical/text_analysis.hpp"

#include <optional>
#include <unordered_set>

namespace qlt::hybrid {
namespace {

bool is_word_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

// Calls visit(word, offset) for every word of the text; the view points into the text.
template <typename Visitor>
void for_each_word(std::string_view text, Visitor&& visit) {
    size_t start = 0;
    // Runs one step past the last byte so that a word touching the end is still visited: "ab cd"
    // gives "ab" at i = 2 and "cd" at i = 5.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) continue;
        // Between adjacent separators i equals start, so no empty word is visited.
        if (i > start) visit(text.substr(start, i - start), start);
        start = i + 1;
    }
}

void fold_ascii_case(std::string& word) {
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

const std::unordered_set<std::string_view>& stop_words() {
    static const std::unordered_set<std::string_view> words{
        "a",  "an",  "and",  "are", "as",   "at",   "be",   "by",   "for",  "from",
        "has", "he", "in",   "is",  "it",   "its",  "of",   "on",   "that", "the",
        "to",  "was", "were", "will", "with", "this", "but", "they", "have"};
    return words;
}

// The term a word yields, if any.
std::optional<std::string> term_of(std::string_view raw, const BM25Config& config) {
    std::string word(raw);
    if (!config.case_sensitive) fold_ascii_case(word);
    // Both filters see the word before stemming, so a term may end up shorter than the minimum:
    // with a minimum of 3, "used" passes and becomes "us".
    if (word.size() < config.min_term_length || is_stop_word(word)) return std::nullopt;
    return config.use_stemming ? stem(word) : std::move(word);
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    for_each_word(text, [&](std::string_view word, size_t) { words.emplace_back(word); });
    return words;
}

std::string stem(std::string_view word) {
    if (word.size() < 4) return std::string(word);
    // The first rule that matches is the only one applied: "meetings" becomes "meeting", not
    // "meet".
    if (word.ends_with("ing")) return std::string(word.substr(0, word.size() - 3));
    if (word.ends_with("ed")) return std::string(word.substr(0, word.size() - 2));
    if (word.ends_with('s') && !word.ends_with("ss")) {
        return std::string(word.substr(0, word.size() - 1));
    }
    return std::string(word);
}

bool is_stop_word(std::string_view word) { return stop_words().contains(word); }

std::vector<std::string> tokenize(std::string_view text, const BM25Config& config) {
    std::vector<std::string> terms;
    for_each_word(text, [&](std::string_view raw, size_t) {
        if (auto term = term_of(raw, config)) terms.push_back(std::move(*term));
    });
    return terms;
}

std::vector<PlacedTerm> placed_terms(std::string_view text, const BM25Config& config) {
    std::vector<PlacedTerm> terms;
    for_each_word(text, [&](std::string_view raw, size_t offset) {
        if (auto term = term_of(raw, config)) terms.push_back({std::move(*term), offset, offset + raw.size()});
    });
    return terms;
}

}  // namespace qlt::hybrid
