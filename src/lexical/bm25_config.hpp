// Settings of the lexical index: BM25 parameters and the term pipeline applied to every text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/record_fields.hpp"

namespace qlt::hybrid {

struct BM25Config {
    float k1 = 1.2f;               // term-frequency saturation
    float b = 0.75f;               // document-length normalisation
    uint64_t min_term_length = 2;  // shortest word, in bytes, that becomes a term
    bool use_stemming = true;      // apply the three-rule suffix stripper
    bool case_sensitive = false;   // when false, ASCII letters are folded to lower case
};

inline constexpr std::tuple kBM25ConfigFields{
    Field{"k1", &BM25Config::k1, FieldAccess::ReadWrite, "Term frequency saturation parameter (default: 1.2)"},
    Field{"b", &BM25Config::b, FieldAccess::ReadWrite, "Length normalization parameter (default: 0.75)"},
    Field{"min_term_length", &BM25Config::min_term_length, FieldAccess::ReadWrite, "Minimum term length (default: 2)"},
    Field{"use_stemming", &BM25Config::use_stemming, FieldAccess::ReadWrite, "Enable Porter stemming (default: true)"},
    Field{"case_sensitive", &BM25Config::case_sensitive, FieldAccess::ReadWrite, "Case sensitive search (default: false)"},
};

// k1 and b enter every score, and a NaN or an infinity in either makes every score NaN, so
// that no search would find anything: why such a configuration is refused ("k1 must be a
// finite number, not nan"), or nothing. Every finite value is taken as it is.
std::optional<std::string> non_finite_parameter(const BM25Config& config);

}  // namespace qlt::hybrid
