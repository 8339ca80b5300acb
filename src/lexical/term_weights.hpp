// The BM25 contribution of one query term to one document, remembered per pair of term frequency
// and document length times b. Within one query term nothing else varies, and a posting list
// repeats few distinct pairs (documents have few distinct lengths, a term recurs few times in a
// document), so most postings reuse a contribution instead of paying two divisions. The result
// is the same double the formula gives, bit for bit.
//
// A direct-mapped table: a pair that lands on another pair's entry replaces it and is computed
// afresh, so pairs are never confused, only recomputed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace qlt::hybrid {

class TermWeights {
public:
    TermWeights(double k1, double one_minus_b, double avg_doc_length, double idf)
        : k1_(k1), one_minus_b_(one_minus_b), avg_doc_length_(avg_doc_length), idf_(idf) {}

    double operator()(uint32_t term_frequency, float length_times_b) {
        const uint32_t length_bits = std::bit_cast<uint32_t>(length_times_b);
        const uint64_t key = (uint64_t{length_bits} << 32) | term_frequency;
        Entry& entry = entries_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits)];
        if (entry.term_frequency != term_frequency || entry.length_bits != length_bits) {
            entry = Entry{term_frequency, length_bits, compute(term_frequency, length_times_b)};
        }
        return entry.contribution;
    }

    // At least the contribution of any posting whose term frequency is at most
    // `max_term_frequency` and whose length times b is at least `min_length_times_b`, provided
    // k1 >= 0 and 0 <= b <= 1. In exact arithmetic the formula grows with the term frequency and
    // shrinks with the length; each of its few roundings is off by at most 2^-53 relative, so a
    // margin of 2^-40 covers the computed values too.
    double bound(uint32_t max_term_frequency, float min_length_times_b) const {
        return compute(max_term_frequency, min_length_times_b) * (1.0 + 0x1p-40);
    }

private:
    double compute(uint32_t term_frequency, float length_times_b) const {
        const double tf = term_frequency;
        const double norm = one_minus_b_ + length_times_b / avg_doc_length_;
        return (k1_ + 1.0) * tf / (k1_ * norm + tf) * idf_;
    }

    static constexpr int kIndexBits = 10;
    struct Entry {
        uint32_t term_frequency = 0;  // 0 marks an empty entry: postings count at least 1
        uint32_t length_bits = 0;     // the bits of length times b
        double contribution = 0.0;
    };

    double k1_;
    double one_minus_b_;
    double avg_doc_length_;
    double idf_;
    std::array<Entry, size_t{1} << kIndexBits> entries_{};
};

}  // namespace qlt::hybrid
