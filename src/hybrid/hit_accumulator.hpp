// Per-query scratch of a BM25 search: for every document a query term hit, the score summed so
// far (a float rounded after every addition) and which query terms hit it.
//
// An open-addressing table sized from an upper bound on the number of hits, so a posting costs
// one probe and no allocation. The memory is kept between queries and only the slots the last
// query touched are cleared, so a large query does not pay for fresh pages every time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace qlt::hybrid {

class HitAccumulator {
public:
    // Forgets the previous query and prepares for at most max_hits documents.
    void reset(uint64_t max_hits, size_t query_terms) {
        const size_t mask_words = (query_terms + 63) / 64;
        const int slot_bits = std::bit_width(std::max<uint64_t>(2 * max_hits, 2) - 1);
        if (slot_bits > slot_bits_ || mask_words != mask_words_) {
            slot_bits_ = std::max(slot_bits, slot_bits_);
            mask_words_ = mask_words;
            slots_.assign(uint64_t{1} << slot_bits_, Slot{});
            masks_.assign(slots_.size() * mask_words_, 0);
        } else {
            for (const uint64_t slot : hits_) {
                slots_[slot] = Slot{};
                std::fill_n(masks_.begin() + static_cast<ptrdiff_t>(slot * mask_words_),
                            mask_words_, 0);
            }
        }
        hits_.clear();
    }

    // Adds one posting's contribution of query term `term` to the document's score.
    void add(uint64_t doc_id, size_t term, double contribution) {
        const uint64_t slot = find_or_insert(doc_id);
        slots_[slot].score = static_cast<float>(slots_[slot].score + contribution);
        masks_[slot * mask_words_ + term / 64] |= uint64_t{1} << (term % 64);
    }

    size_t size() const { return hits_.size(); }
    uint64_t doc_id(size_t hit) const { return slots_[hits_[hit]].doc_id; }
    float score(size_t hit) const { return slots_[hits_[hit]].score; }
    // Whether query term `term` hit the document; each term hits a document at most once.
    bool matched(size_t hit, size_t term) const {
        return (masks_[hits_[hit] * mask_words_ + term / 64] >> (term % 64)) & 1;
    }

private:
    struct Slot {
        uint64_t doc_id = 0;
        float score = 0.0f;
        bool used = false;
    };

    uint64_t find_or_insert(uint64_t doc_id) {
        const uint64_t wrap = slots_.size() - 1;
        uint64_t at = (doc_id * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits_);
        for (;; at = (at + 1) & wrap) {
            Slot& slot = slots_[at];
            if (!slot.used) {
                slot = Slot{doc_id, 0.0f, true};
                hits_.push_back(at);
                return at;
            }
            if (slot.doc_id == doc_id) return at;
        }
    }

    int slot_bits_ = 0;
    size_t mask_words_ = 0;
    std::vector<Slot> slots_;
    std::vector<uint64_t> masks_;
    std::vector<uint64_t> hits_;  // used slots, in order of first hit
};

}  // namespace qlt::hybrid
