// Turns text into terms: byte-wise word splitting, case folding, length and stop-word filters,
// and a three-rule suffix stripper. Texts are byte strings; no character decoding happens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lexical/bm25_config.hpp"

namespace qlt::hybrid {

// Maximal runs of ASCII letters, digits, '-' and '_', in order of appearance.
std::vector<std::string> split_words(std::string_view text);

// Strips one of "ing", "ed" or a single "s" (not "ss") from words of at least 4 bytes.
std::string stem(std::string_view word);

// Exact byte-wise membership in the fixed set of 29 lower-case English stop words.
bool is_stop_word(std::string_view word);

// The terms of a text in order of appearance, repeats kept; documents and queries alike.
std::vector<std::string> tokenize(std::string_view text, const BM25Config& config);

// A term of a text with the byte range of the word it came from.
struct PlacedTerm {
    std::string term;
    size_t begin = 0;
    size_t end = 0;
};

// The terms tokenize gives, each with where its word stands in the text.
std::vector<PlacedTerm> placed_terms(std::string_view text, const BM25Config& config);

}  // namespace qlt::hybrid
