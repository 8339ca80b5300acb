// The fusion method, the settings and the result record of hybrid (vector + lexical) search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "core/records.hpp"

namespace qlt::hybrid {

enum class FusionMethod : int32_t {
    WeightedSum = 0,  // weighted combination of max-normalised scores
    RRF = 1,          // reciprocal rank fusion
    CombSUM = 2,      // sum of max-normalised scores
    CombMNZ = 3,      // CombSUM times the number of lists that scored the document
    Borda = 4,        // Borda count over the two rankings
};

struct HybridSearchConfig {
    float vector_weight = 0.7f;
    float lexical_weight = 0.3f;
    FusionMethod fusion = FusionMethod::RRF;
    uint64_t rrf_k = 60;
    bool rerank = true;  // carried only: no reranking step exists
};

inline constexpr std::tuple kHybridSearchConfigFields{
    Field{"vector_weight", &HybridSearchConfig::vector_weight, FieldAccess::ReadWrite, "Weight for vector search (default: 0.7)"},
    Field{"lexical_weight", &HybridSearchConfig::lexical_weight, FieldAccess::ReadWrite, "Weight for lexical search (default: 0.3)"},
    Field{"fusion", &HybridSearchConfig::fusion, FieldAccess::ReadWrite, "Fusion method (default: RRF)"},
    Field{"rrf_k", &HybridSearchConfig::rrf_k, FieldAccess::ReadWrite, "RRF constant (default: 60)"},
    Field{"rerank", &HybridSearchConfig::rerank, FieldAccess::ReadWrite, "Apply reranking (default: true)"},
};

struct HybridResult {
    uint64_t id = 0;
    float combined_score = 0.0f;
    float vector_score = 0.0f;
    float lexical_score = 0.0f;
    std::optional<Metadata> metadata;           // from the vector hit
    std::vector<std::string> matched_keywords;  // from the lexical hit
};

// The metadata travels in copies and pickles but has no attribute.
inline constexpr std::tuple kHybridResultFields{
    Field{"id", &HybridResult::id, FieldAccess::ReadOnly, "Document ID"},
    Field{"combined_score", &HybridResult::combined_score, FieldAccess::ReadOnly, "Combined score"},
    Field{"vector_score", &HybridResult::vector_score, FieldAccess::ReadOnly, "Vector similarity score"},
    Field{"lexical_score", &HybridResult::lexical_score, FieldAccess::ReadOnly, "Lexical (BM25) score"},
    Field{"metadata", &HybridResult::metadata, FieldAccess::Internal},
    Field{"matched_keywords", &HybridResult::matched_keywords, FieldAccess::ReadOnly, "Matched keywords from lexical search"},
};

}  // namespace qlt::hybrid
