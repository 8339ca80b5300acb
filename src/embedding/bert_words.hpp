// BERT's basic tokenization for uncased models: the text is cleaned, normalised and split
// into the words that WordPiece then cuts into vocabulary pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qlt {

// Receives each word as lower-case UTF-8 with its length in code points. The view is valid
// only during the call.
using BertWordVisitor = std::function<void(std::string_view word, size_t code_points)>;

// Calls `visit` for each word of `text`, in order, doing what the `tokenizers` package's
// BertNormalizer (clean text, CJK characters, accent stripping, lower case) and
// BertPreTokenizer do:
//  - control, format and private-use characters, NUL and U+FFFD are removed; whitespace
//    separates words;
//  - each CJK ideograph becomes a word of its own;
//  - the text is canonically decomposed (NFD), non-spacing marks (Mn) are dropped, and every
//    character is lower-cased;
//  - each punctuation character (categories P*, and all ASCII symbols) is a word of its own.
// Invalid UTF-8 is decoded with U+FFFD for each ill-formed subpart, which the cleaning then
// removes like any U+FFFD: bad bytes vanish without splitting the word around them.
// Memory: the longest word and the longest run of spacing combining marks, never the whole
// text.
void split_bert_words(std::string_view text, const BertWordVisitor& visit);

}  // namespace qlt
