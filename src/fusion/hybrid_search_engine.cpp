/*
 * Fuses a vector and a lexical result list into one ranking. The lists are first merged into one
 * entry per id that keeps both scores and both positions, then the configured method fills in the
 * combined score, and last the best k entries are sorted and moved out. Some methods work from the
 * scores and others from the positions alone, so the order of the input lists matters to the
 * latter. The static formulas at the end stand apart from this path and use no configuration.
 */
#include "fusion/hybrid_search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qlt::hybrid {
namespace {

// A merged entry with the 0-based position of its id in each input list (the later one when
// an id occurs twice in a list).
struct Entry {
    HybridResult result;
    std::optional<uint64_t> vector_position;
    std::optional<uint64_t> lexical_position;
};

// The largest score taken from 0 (NaN skipped), with 0 replaced by 1 so it can divide.
template <typename Range, typename Score>
float normaliser(const Range& items, Score score) {
    // Starting from 0 means a list with no positive score gets the divisor 1, so its negative
    // scores keep their sign and size.
    float largest = 0.0f;
    for (const auto& item : items) {
        if (score(item) > largest) largest = score(item);
    }
    return largest == 0.0f ? 1.0f : largest;
}

std::vector<Entry> merge_by_id(const std::vector<QueryResult>& vector_results,
                               const std::vector<BM25Result>& lexical_results) {
    std::unordered_map<uint64_t, Entry> merged;
    for (uint64_t position = 0; position < vector_results.size(); ++position) {
        const QueryResult& hit = vector_results[position];
        // Creates the entry on first sight of the id; a repeated id overwrites the earlier score,
        // metadata and position.
        Entry& entry = merged[hit.id];
        entry.result.id = hit.id;
        entry.result.vector_score = hit.score;
        entry.result.lexical_score = 0.0f;
        entry.result.metadata = hit.metadata;
        entry.vector_position = position;
    }
    for (uint64_t position = 0; position < lexical_results.size(); ++position) {
        const BM25Result& hit = lexical_results[position];
        // An id already seen in the vector list keeps its vector fields, as this loop sets just
        // the id and the lexical ones. An id found here alone keeps a vector score of 0 and no
        // vector position.
        Entry& entry = merged[hit.id];
        entry.result.id = hit.id;
        entry.result.lexical_score = hit.score;
        entry.result.matched_keywords = hit.matched_terms;
        entry.lexical_position = position;
    }
    std::vector<Entry> entries;
    entries.reserve(merged.size());
    // The map's order is unspecified, so the entries come out in no particular order until combine
    // sorts them.
    for (auto& [id, entry] : merged) entries.push_back(std::move(entry));
    return entries;
}

void score_entries(std::vector<Entry>& entries, const HybridSearchConfig& config,
                   const std::vector<QueryResult>& vector_results,
                   const std::vector<BM25Result>& lexical_results) {
    const auto input_score = [](const auto& hit) { return hit.score; };

    switch (config.fusion) {
        case FusionMethod::WeightedSum: {
            // The maximum is taken over the merged entries, not the input lists as in CombSUM, so
            // a score overwritten by a repeated id does not count here.
            const float vmax =
                normaliser(entries, [](const Entry& e) { return e.result.vector_score; });
            const float lmax =
                normaliser(entries, [](const Entry& e) { return e.result.lexical_score; });
            for (Entry& entry : entries) {
                HybridResult& r = entry.result;
                // With the default weights, a vector score of 0.8 out of 0.8 and a lexical score
                // of 3 out of 6 give 0.7 + 0.15 = 0.85.
                r.combined_score = (r.vector_score / vmax) * config.vector_weight +
                                   (r.lexical_score / lmax) * config.lexical_weight;
            }
            return;
        }
        case FusionMethod::RRF:
            for (Entry& entry : entries) {
                float score = 0.0f;
                if (entry.vector_position) {
                    // Adding 1 turns the position into a rank counted from 1. With rrf_k = 60,
                    // first place here and third in the lexical list give 1/61 + 1/63, about
                    // 0.0323.
                    score += 1.0f / static_cast<float>(*entry.vector_position + 1 + config.rrf_k);
                }
                if (entry.lexical_position) {
                    score += 1.0f / static_cast<float>(*entry.lexical_position + 1 + config.rrf_k);
                }
                entry.result.combined_score = score;
            }
            return;
        case FusionMethod::CombSUM:
        case FusionMethod::CombMNZ: {
            const float vmax = normaliser(vector_results, input_score);
            const float lmax = normaliser(lexical_results, input_score);
            for (Entry& entry : entries) {
                HybridResult& r = entry.result;
                r.combined_score = r.lexical_score / lmax + r.vector_score / vmax;
                if (config.fusion == FusionMethod::CombMNZ) {
                    // Counts scores above 0, not presence in a list: a document listed with a
                    // score of 0 or less gains nothing from that list, and one with no positive
                    // score is multiplied by 0.
                    const int lists = (r.vector_score > 0.0f) + (r.lexical_score > 0.0f);
                    r.combined_score *= static_cast<float>(lists);
                }
            }
            return;
        }
        case FusionMethod::Borda:
            for (Entry& entry : entries) {
                float score = 0.0f;
                if (entry.vector_position) {
                    // The first of n hits earns n points and the last earns 1, so first of 3 here
                    // and second of 2 in the lexical list make 3 + 1 = 4. A position is always
                    // below its list's size, so the unsigned subtraction cannot wrap.
                    score += static_cast<float>(vector_results.size() - *entry.vector_position);
                }
                if (entry.lexical_position) {
                    score += static_cast<float>(lexical_results.size() - *entry.lexical_position);
                }
                entry.result.combined_score = score;
            }
            return;
    }
    // Any other value: every combined score stays 0.
}

}  // namespace

struct HybridSearchEngine::State {
    HybridSearchConfig config;
};

HybridSearchEngine::HybridSearchEngine() : HybridSearchEngine(HybridSearchConfig{}) {}
HybridSearchEngine::HybridSearchEngine(const HybridSearchConfig& config)
    : state_(std::make_unique<State>(State{config})) {}
// Destroying or moving the unique_ptr member needs the complete State, so these defaults must stay
// below its definition. A moved-from engine holds no State and must not be asked to combine.
HybridSearchEngine::~HybridSearchEngine() = default;
HybridSearchEngine::HybridSearchEngine(HybridSearchEngine&&) noexcept = default;
HybridSearchEngine& HybridSearchEngine::operator=(HybridSearchEngine&&) noexcept = default;

Result<std::vector<HybridResult>> HybridSearchEngine::combine(
    const std::vector<QueryResult>& vector_results, const std::vector<BM25Result>& lexical_results,
    uint64_t k) const {
    std::vector<Entry> entries = merge_by_id(vector_results, lexical_results);
    score_entries(entries, state_->config, vector_results, lexical_results);

    // Highest first. A NaN score (from a NaN input score) ranks below every number, which keeps
    // the ordering strict and weak as sorting requires.
    const auto higher = [](const Entry& a, const Entry& b) {
        const float x = a.result.combined_score;
        const float y = b.result.combined_score;
        if (std::isnan(y)) return !std::isnan(x);
        return x > y;
    };
    // The minimum is taken before the signed cast, so a huge k cannot turn negative or run past
    // the end; k = 0 gives an empty result.
    const auto kept = static_cast<ptrdiff_t>(std::min<uint64_t>(k, entries.size()));
    // Puts just the kept entries in order. Entries with equal scores may come out in any order.
    std::partial_sort(entries.begin(), entries.begin() + kept, entries.end(), higher);

    std::vector<HybridResult> results;
    results.reserve(static_cast<size_t>(kept));
    for (ptrdiff_t i = 0; i < kept; ++i) results.push_back(std::move(entries[i].result));
    return results;
}

float HybridSearchEngine::weighted_sum(float vec_score, float lex_score, float vec_weight) {
    // The lexical weight is the complement of vec_weight, unlike the two independent weights of
    // the configuration, and the scores are not normalised.
    return (1.0f - vec_weight) * lex_score + vec_score * vec_weight;
}

float HybridSearchEngine::reciprocal_rank_fusion(uint64_t vec_rank, uint64_t lex_rank, uint64_t k) {
    // Ranks are used as given, so they must count from 1 to agree with combine, which adds 1 to
    // its positions itself.
    return 1.0f / static_cast<float>(vec_rank + k) + 1.0f / static_cast<float>(lex_rank + k);
}

float HybridSearchEngine::comb_sum(float vec_score, float lex_score) {
    return vec_score + lex_score;
}

float HybridSearchEngine::comb_mnz(float vec_score, float lex_score, uint64_t num_systems) {
    // The caller supplies the number of lists; it is not derived from the scores as in combine.
    return (vec_score + lex_score) * static_cast<float>(num_systems);
}

}  // namespace qlt::hybrid
