// Per-query scratch of a BM25 search: for every document a query term hit, the score summed so
// far (a float rounded after every addition) and which query terms hit it.
//
// An open-addressing table sized once from an upper bound on the number of hits, so a posting
// costs one probe and no allocation.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace qlt::hybrid {

class HitAccumulator {
public:
    HitAccumulator(uint64_t max_hits, size_t query_terms)
        : mask_words_((query_terms + 63) / 64),
          slot_bits_(std::bit_width(std::max<uint64_t>(2 * max_hits, 2) - 1)),
          slots_(uint64_t{1} << slot_bits_) {
        hits_.reserve(max_hits);
        masks_.reserve(max_hits * mask_words_);
    }

    // Adds one posting's contribution of query term `term` to the document's score.
    void add(uint64_t doc_id, size_t term, double contribution) {
        const uint64_t hit = find_or_insert(doc_id);
        hits_[hit].score = static_cast<float>(hits_[hit].score + contribution);
        masks_[hit * mask_words_ + term / 64] |= uint64_t{1} << (term % 64);
    }

    size_t size() const { return hits_.size(); }
    uint64_t doc_id(size_t hit) const { return hits_[hit].doc_id; }
    float score(size_t hit) const { return hits_[hit].score; }
    // Whether query term `term` hit the document; each term hits a document at most once.
    bool matched(size_t hit, size_t term) const {
        return (masks_[hit * mask_words_ + term / 64] >> (term % 64)) & 1;
    }

private:
    struct Hit {
        uint64_t doc_id;
        float score;
    };
    struct Slot {
        uint64_t doc_id = 0;
        uint64_t hit_plus_one = 0;  // 0 marks an empty slot
    };

    uint64_t find_or_insert(uint64_t doc_id) {
        const uint64_t mask = slots_.size() - 1;
        uint64_t at = (doc_id * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits_);
        for (;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.hit_plus_one == 0) {
                hits_.push_back(Hit{doc_id, 0.0f});
                masks_.resize(masks_.size() + mask_words_, 0);
                slot = Slot{doc_id, hits_.size()};
                return hits_.size() - 1;
            }
            if (slot.doc_id == doc_id) return slot.hit_plus_one - 1;
        }
    }

    size_t mask_words_;
    int slot_bits_;
    std::vector<Slot> slots_;
    std::vector<Hit> hits_;
    std::vector<uint64_t> masks_;
};

}  // namespace qlt::hybrid
