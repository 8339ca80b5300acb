// Settings of the lexical index: BM25 parameters and the term pipeline applied to every text.
#pragma once

#include <cstdint>

namespace qlt::hybrid {

struct BM25Config {
    float k1 = 1.2f;               // term-frequency saturation
    float b = 0.75f;               // document-length normalisation
    uint64_t min_term_length = 2;  // shortest word, in bytes, that becomes a term
    bool use_stemming = true;      // apply the three-rule suffix stripper
    bool case_sensitive = false;   // when false, ASCII letters are folded to lower case
};

}  // namespace qlt::hybrid
