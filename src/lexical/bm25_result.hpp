// One hit of a lexical search.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"

namespace qlt::hybrid {

struct BM25Result {
    uint64_t id = 0;
    float score = 0.0f;
    // The analysed query terms that hit this document, one entry per hit, in query order.
    std::vector<std::string> matched_terms;
};

inline constexpr std::tuple kBM25ResultFields{
    Field{"id", &BM25Result::id, FieldAccess::ReadOnly, "Document ID"},
    Field{"score", &BM25Result::score, FieldAccess::ReadOnly, "BM25 score"},
    Field{"matched_terms", &BM25Result::matched_terms, FieldAccess::ReadOnly, "List of matched terms"},
};

// The order of the hits in a result list: higher score first, equal scores by ascending id.
inline bool ranks_before(float score, uint64_t id, float other_score, uint64_t other_id) {
    return score > other_score || (score == other_score && id < other_id);
}

}  // namespace qlt::hybrid
