// Merges a vector result list and a lexical result list about the same ids into one ranking.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "lexical/bm25_result.hpp"
#include "fusion/fusion_types.hpp"

namespace qlt::hybrid {

class HybridSearchEngine {
public:
    HybridSearchEngine();
    explicit HybridSearchEngine(const HybridSearchConfig& config);
    ~HybridSearchEngine();
    HybridSearchEngine(HybridSearchEngine&&) noexcept;
    HybridSearchEngine& operator=(HybridSearchEngine&&) noexcept;

    // Each list's order is its ranking (first = best). Best first, at most k entries; a
    // fusion value outside the five methods scores every entry 0. Never fails.
    Result<std::vector<HybridResult>> combine(const std::vector<QueryResult>& vector_results,
                                              const std::vector<BM25Result>& lexical_results,
                                              uint64_t k) const;

    // Single-value formulas, all in float.
    static float weighted_sum(float vec_score, float lex_score, float vec_weight);
    static float reciprocal_rank_fusion(uint64_t vec_rank, uint64_t lex_rank, uint64_t k);
    static float comb_sum(float vec_score, float lex_score);
    static float comb_mnz(float vec_score, float lex_score, uint64_t num_systems);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qlt::hybrid
