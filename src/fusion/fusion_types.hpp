// The fusion method, the settings and the result record of hybrid (vector + lexical) search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct HybridResult {
    uint64_t id = 0;
    float combined_score = 0.0f;
    float vector_score = 0.0f;
    float lexical_score = 0.0f;
    std::optional<Metadata> metadata;           // from the vector hit
    std::vector<std::string> matched_keywords;  // from the lexical hit
};

}  // namespace qlt::hybrid
