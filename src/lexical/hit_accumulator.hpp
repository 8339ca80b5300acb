// Per-query scratch of a BM25 search: for every document a query term hit, the score summed so
// far (a float rounded after every addition) and which query terms hit it.
//
// Dense arrays indexed by the document's slot, so a posting costs no hashing and a posting list
// in slot order walks the arrays forwards. The arrays are kept between queries and never
// cleared: each slot carries the number of the query that last touched it, and a slot with an
// older number counts as untouched and is zeroed on its first hit. The matched terms are one bit
// each, eight to a byte, so a query of up to eight terms adds one byte per document.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_result.hpp"
#include "lexical/term_weights.hpp"

namespace qlt::hybrid {

class HitAccumulator {
public:
    // Forgets the previous query and prepares for slots below `slots` and `query_terms` terms.
    void reset(uint64_t slots, size_t query_terms) {
        mask_bytes_ = (query_terms + 7) / 8;
        if (hits_.size() < slots) {
            hits_.resize(slots);
            touched_.resize(slots + 1);
        }
        masks_.resize(std::max(masks_.size(), hits_.size() * mask_bytes_));
        touched_count_ = 0;
        if (++query_ == 0) {  // the query number wrapped: make every slot look untouched again
            std::ranges::fill(hits_, Hit{});
            query_ = 1;
        }
    }

    // Adds, in list order, each posting's contribution of query term `term` to its document.
    void add_term(const PostingList& postings, size_t term, TermWeights& weights) {
        // Locals rather than members, so that the stores below cannot be taken to change them.
        Hit* const hits = hits_.data();
        uint8_t* const masks = masks_.data();
        uint32_t* const touched = touched_.data();
        const uint32_t query = query_;
        const size_t bytes = mask_bytes_;
        const size_t byte = term / 8;
        const auto bit = static_cast<uint8_t>(1u << (term % 8));
        size_t count = touched_count_;
        // The first hit of a document is handled with selects rather than a branch: whether a
        // document is new to the query is close to a coin toss after the first term.
        for (size_t p = 0; p < postings.slots.size(); ++p) {
            const uint32_t slot = postings.slots[p];
            const Occurrence& occurrence = postings.occurrences[p];
            const double contribution = weights(occurrence.term_frequency, occurrence.length_times_b);
            Hit& hit = hits[slot];
            uint8_t* const mask = masks + slot * bytes;
            const bool fresh = hit.query != query;
            touched[count] = slot;  // written always, kept only for a first hit
            count += fresh;
            const float prior = fresh ? 0.0f : hit.score;
            hit = Hit{static_cast<float>(prior + contribution), query};
            if (bytes > 1 && fresh) std::fill(mask + 1, mask + bytes, 0);
            mask[0] = fresh ? 0 : mask[0];
            mask[byte] |= bit;
        }
        touched_count_ = count;
    }

    // Drops the hits scoring below min_score (NaN never passes) or refused by `passes`, and
    // moves the best `k` of the rest to the front, best first, equal scores by ascending id;
    // returns how many are there.
    template <typename SlotPredicate>
    size_t select_best(uint64_t k, float min_score, std::span<const uint64_t> slot_ids, SlotPredicate passes) {
        const auto first = touched_.begin();
        const auto passing = std::partition(
            first, first + static_cast<ptrdiff_t>(touched_count_),
            [&](uint32_t slot) { return hits_[slot].score >= min_score && passes(slot); });
        const auto kept = std::min<uint64_t>(k, static_cast<uint64_t>(passing - first));
        std::partial_sort(first, first + static_cast<ptrdiff_t>(kept), passing,
                          [&](uint32_t a, uint32_t b) {
                              return ranks_before(hits_[a].score, slot_ids[a], hits_[b].score,
                                                  slot_ids[b]);
                          });
        return kept;
    }

    uint32_t slot(size_t hit) const { return touched_[hit]; }
    float score(size_t hit) const { return hits_[touched_[hit]].score; }
    // Whether query term `term` hit the document; each term hits a document at most once.
    bool matched(size_t hit, size_t term) const {
        return (masks_[touched_[hit] * mask_bytes_ + term / 8] >> (term % 8)) & 1;
    }

private:
    struct Hit {
        float score = 0.0f;
        uint32_t query = 0;  // the query that last touched the slot; 0 is never a query
    };

    uint32_t query_ = 0;
    size_t mask_bytes_ = 0;
    std::vector<Hit> hits_;
    std::vector<uint8_t> masks_;
    // The slots this query touched, in order of first hit; select_best reorders them. One entry
    // longer than the slots, as a posting writes one entry past the kept ones.
    std::vector<uint32_t> touched_;
    size_t touched_count_ = 0;
};

}  // namespace qlt::hybrid
