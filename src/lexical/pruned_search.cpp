#include "lexical/pruned_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "lexical/term_weights.hpp"

namespace qlt::hybrid {
namespace {

// Matched terms are kept as one bit per distinct term.
constexpr size_t kMaxDistinctTerms = 32;
// Longer queries make the rounding margin below too coarse to prune anything.
constexpr size_t kMaxQueryTerms = 1u << 16;
constexpr uint32_t kAbsent = ~uint32_t{0};
// A seek first looks this many postings ahead before galloping.
constexpr size_t kWalk = 8;

// A score is summed in float, rounded after each of at most `positions` additions; the bounds
// below sum the same contributions in double. Each rounding is off by at most 2^-24 relative,
// so the float score lies within a factor 1 ± (positions + 1) * 2^-22 of the double sum, with
// room to spare.
double rounding_margin(size_t positions) {
    return static_cast<double>(positions + 1) * 0x1p-22;
}

struct QueryTerm {
    TermWeights weights;
    uint32_t repeats = 0;  // how often the term occurs in the query
};

// One of the two posting lists of a query term.
struct QueryList {
    std::span<const uint32_t> slots;
    std::span<const Occurrence> occurrences;
    uint32_t term;       // index of its distinct term
    double bound = 0.0;  // at least its contribution to any of its documents, times repeats
    size_t cursor = 0;   // postings before it lie behind the document being scored

    // The slot at the cursor, or kAbsent past the end.
    uint32_t slot() const { return cursor < slots.size() ? slots[cursor] : kAbsent; }
};

// The distinct terms of the query that the index holds, in order of first appearance, their
// posting lists, and for each query position the index of its term, or kAbsent.
struct QueryTerms {
    std::vector<QueryTerm> distinct;
    std::vector<QueryList> lists;
    std::vector<uint32_t> at_position;
};

QueryTerms gather_terms(const BM25Engine::State& state, std::span<const std::string> terms) {
    QueryTerms query;
    query.distinct.reserve(terms.size());
    query.at_position.assign(terms.size(), kAbsent);
    std::vector<const TermPostings*> postings;
    const double n = static_cast<double>(state.total_documents());
    const double k1 = state.config.k1;
    const double one_minus_b = 1.0 - static_cast<double>(state.config.b);
    for (size_t t = 0; t < terms.size(); ++t) {
        const auto earlier = std::find(terms.begin(), terms.begin() + t, terms[t]);
        if (earlier != terms.begin() + t) {
            query.at_position[t] = query.at_position[earlier - terms.begin()];
        } else if (const auto found = state.inverted_index.find(terms[t]);
                   found != state.inverted_index.end()) {
            const double df = static_cast<double>(found->second.document_frequency());
            const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
            query.at_position[t] = static_cast<uint32_t>(query.distinct.size());
            query.distinct.push_back(
                QueryTerm{TermWeights(k1, one_minus_b, state.avg_doc_length, idf)});
            postings.push_back(&found->second);
        }
        if (query.at_position[t] != kAbsent) ++query.distinct[query.at_position[t]].repeats;
    }
    for (uint32_t u = 0; u < query.distinct.size(); ++u) {
        const QueryTerm& term = query.distinct[u];
        for (const PostingList* list : postings[u]->lists()) {
            if (list->slots.empty()) continue;
            const double bound =
                term.weights.bound(list->max_term_frequency, list->min_length_times_b) *
                term.repeats;
            query.lists.push_back(QueryList{list->slots, list->occurrences, u, bound});
        }
    }
    return query;
}

// The first posting at or after `from` whose slot is not below `slot`. The next match is
// usually a few postings ahead: a short linear walk, then galloping and a binary search.
size_t seek(std::span<const uint32_t> slots, size_t from, uint32_t slot) {
    if (from + kWalk <= slots.size()) {
        // The slots ascend, so the number of the next kWalk below `slot` is the step to take:
        // counted in one pass of vector compares, with no branch on each slot.
        size_t below = 0;
        for (size_t i = 0; i < kWalk; ++i) below += slots[from + i] < slot;
        if (below < kWalk) return from + below;
        from += kWalk;
    } else {
        while (from < slots.size() && slots[from] < slot) ++from;
        return from;
    }
    size_t low = from;
    size_t high = from;
    for (size_t step = 8; high < slots.size() && slots[high] < slot; step *= 2) {
        low = high + 1;
        high += step;
    }
    high = std::min(high, slots.size());
    // A binary search whose halving is a conditional move, not a branch the processor guesses
    // wrong half the time.
    size_t first = low;
    for (size_t count = high - low; count > 1;) {
        const size_t half = count / 2;
        first = slots[first + half - 1] < slot ? first + half : first;
        count -= half;
    }
    return first + (first < high && slots[first] < slot);
}

struct Hit {
    float score;
    uint64_t id;
    uint32_t matched;  // bit u: distinct term u hit the document
};

bool hit_ranks_before(const Hit& a, const Hit& b) {
    return ranks_before(a.score, a.id, b.score, b.id);
}

}  // namespace

bool can_prune(const BM25Config& config, std::span<const std::string> terms) {
    const bool positive = config.k1 >= 0.0f && !std::isinf(config.k1) && config.b >= 0.0f &&
                          config.b <= 1.0f;
    if (!positive || terms.size() > kMaxQueryTerms) return false;
    std::vector<std::string_view> distinct(terms.begin(), terms.end());
    std::ranges::sort(distinct);
    return static_cast<size_t>(std::ranges::unique(distinct).begin() - distinct.begin()) <=
           kMaxDistinctTerms;
}

std::vector<BM25Result> search_pruned(const BM25Engine::State& state,
                                      std::span<const std::string> terms, uint64_t k,
                                      float min_score) {
    if (k == 0) return {};
    QueryTerms query = gather_terms(state, terms);
    std::vector<QueryTerm>& distinct = query.distinct;
    std::vector<QueryList>& lists = query.lists;
    const double widen = 1.0 + rounding_margin(terms.size());

    // Lists by ascending bound; below[i] is what the first i of them can add together. A
    // document is in at most one list of a term, so a term adds the largest bound among its
    // lists, not their sum.
    std::ranges::stable_sort(lists, {}, &QueryList::bound);
    std::vector<double> below(lists.size() + 1, 0.0);
    std::array<double, kMaxDistinctTerms> term_below{};
    for (size_t i = 0; i < lists.size(); ++i) {
        double& counted = term_below[lists[i].term];
        below[i + 1] = below[i] + std::max(0.0, lists[i].bound - counted);
        counted = std::max(counted, lists[i].bound);
    }

    // A document scoring below `bar` is not in the answer: the bar is min_score, and once k hits
    // are held, the k-th best score if higher. The first `optional` lists by bound cannot reach
    // it together, so they propose no documents.
    double bar = std::isnan(min_score) ? -HUGE_VAL : min_score;
    size_t optional = 0;
    // Once one list alone proposes documents: what the other terms' lists can add to one.
    double beside_lead = HUGE_VAL;
    auto raise_bar = [&](double to) {
        bar = std::max(bar, to);
        while (optional < lists.size() && below[optional + 1] * widen < bar) ++optional;
        if (optional + 1 == lists.size() && beside_lead == HUGE_VAL) {
            std::array<double, kMaxDistinctTerms> largest{};
            for (size_t i = 0; i < optional; ++i) {
                if (lists[i].term != lists.back().term) {
                    largest[lists[i].term] = std::max(largest[lists[i].term], lists[i].bound);
                }
            }
            beside_lead = std::accumulate(largest.begin(), largest.end(), 0.0);
        }
    };
    raise_bar(bar);

    std::vector<Hit> best;  // a heap whose front is the worst of the k best so far
    // The contribution of each distinct term found in the document being scored, computed once.
    std::array<double, kMaxDistinctTerms> contribution{};
    while (true) {
        if (optional + 1 == lists.size()) {
            // One list proposes documents: pass over its postings that cannot lift a document
            // to the bar even with every other term at its bound, without the general steps.
            QueryList& lead = lists.back();
            QueryTerm& term = distinct[lead.term];
            while (lead.cursor < lead.slots.size()) {
                const Occurrence& occurrence = lead.occurrences[lead.cursor];
                const double own =
                    term.weights(occurrence.term_frequency, occurrence.length_times_b) * term.repeats;
                if ((own + beside_lead) * widen >= bar) break;
                ++lead.cursor;
            }
        }
        uint32_t slot = kAbsent;
        for (size_t i = optional; i < lists.size(); ++i) slot = std::min(slot, lists[i].slot());
        if (slot == kAbsent) break;  // slots stay below the number of documents

        double known = 0.0;   // the contributions found so far, in double
        uint32_t found = 0;   // bit u: distinct term u is in the document
        auto take = [&](QueryList& list) {
            const Occurrence& occurrence = list.occurrences[list.cursor++];
            QueryTerm& term = distinct[list.term];
            contribution[list.term] = term.weights(occurrence.term_frequency, occurrence.length_times_b);
            known += contribution[list.term] * term.repeats;
            found |= 1u << list.term;
        };
        for (size_t i = optional; i < lists.size(); ++i) {
            if (lists[i].slot() == slot) take(lists[i]);
        }
        // The optional lists, largest bound first, while the document can still reach the bar;
        // a term already found is in none of its other lists.
        bool reachable = true;
        for (size_t i = optional; i-- > 0;) {
            if ((known + below[i + 1]) * widen < bar) {
                reachable = false;
                break;
            }
            QueryList& list = lists[i];
            if (found >> list.term & 1u) continue;
            list.cursor = seek(list.slots, list.cursor, slot);
            if (list.slot() == slot) take(list);
        }
        if (!reachable) continue;

        // Scored as when every posting is scored: the contributions in query order, summed in
        // a float rounded after every addition.
        Hit hit{0.0f, state.slot_ids[slot], found};
        for (const uint32_t u : query.at_position) {
            if (u != kAbsent && (found >> u & 1u)) hit.score = static_cast<float>(hit.score + contribution[u]);
        }
        if (!(hit.score >= min_score)) continue;
        if (best.size() == k) {
            if (!hit_ranks_before(hit, best.front())) continue;
            std::ranges::pop_heap(best, hit_ranks_before);
            best.pop_back();
        }
        best.push_back(hit);
        std::ranges::push_heap(best, hit_ranks_before);
        if (best.size() == k) raise_bar(best.front().score);
    }

    std::ranges::sort_heap(best, hit_ranks_before);
    std::vector<BM25Result> results(best.size());
    for (size_t r = 0; r < best.size(); ++r) {
        results[r].id = best[r].id;
        results[r].score = best[r].score;
        for (size_t t = 0; t < terms.size(); ++t) {
            const uint32_t u = query.at_position[t];
            if (u != kAbsent && (best[r].matched >> u & 1u)) results[r].matched_terms.push_back(terms[t]);
        }
    }
    return results;
}

}  // namespace qlt::hybrid
