// Top-k BM25 search that skips the documents which provably cannot reach the k best.
//
// Documents are visited in slot order across the query terms' posting lists (which ascend by
// slot; each term has one for single and one for repeated occurrences), keeping the k best seen
// so far. Each list has an upper bound on what it can add to any of its documents. The lists
// with the smallest bounds, as many as together cannot lift a document to the k-th best score
// so far, stop proposing documents and are only looked up for the documents the others
// propose, and only while those can still make the cut. Bounds never undercut a real score,
// and each document that is kept is scored by the same operations in the same order as when
// every posting is scored, so the answer is that of the full scoring to the bit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lexical/bm25_config.hpp"
#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_result.hpp"

namespace qlt::hybrid {

// Whether the bounds hold for this configuration and query: contributions must be positive
// (k1 >= 0, 0 <= b <= 1, both finite) and the query must have at most 32 distinct terms.
bool can_prune(const BM25Config& config, std::span<const std::string> terms);

// The k best hits scoring at least min_score, best first, equal scores by ascending id: the
// same hits, scores and matched terms as scoring every posting of every query term.
std::vector<BM25Result> search_pruned(const BM25Engine::State& state,
                                      std::span<const std::string> terms, uint64_t k,
                                      float min_score);

}  // namespace qlt::hybrid
