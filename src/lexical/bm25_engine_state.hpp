// The private state of BM25Engine, shared by the indexing code and the index file writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lexical/bm25_config.hpp"
#include "lexical/bm25_engine.hpp"

namespace qlt::hybrid {

struct IndexedDocument {
    std::string content;  // exactly as added; its terms are recomputed from it on removal
    uint64_t length = 0;  // number of terms, repeats included
    uint32_t slot = 0;    // the document's dense number, see BM25Engine::State::slot_ids
    uint64_t added = 0;   // the order of addition, which the index file keeps (bm25_file.cpp)
};

// What a posting tells about its document beyond the slot.
struct Occurrence {
    uint32_t term_frequency = 0;
    // The document's length times b, rounded to float once at indexing time (b never
    // changes), so scoring needs no document lookup per posting.
    float length_times_b = 0.0f;
};

// Postings in ascending slot order, with the extremes a search bounds their contributions by:
// no posting has a larger term frequency or a smaller length times b. The slots (the documents'
// dense numbers, so a search indexes arrays, not a hash map) are kept apart from the
// occurrences: a search seeks through the slots of many postings and reads the occurrences of
// few, so its seeks touch a third of the memory.
struct PostingList {
    std::vector<uint32_t> slots;
    std::vector<Occurrence> occurrences;  // occurrences[i] is that of the document in slots[i]
    uint32_t max_term_frequency = 0;
    float min_length_times_b = std::numeric_limits<float>::infinity();

    // Appended in the common case; a reused slot goes to its place in the order.
    void add(uint32_t slot, const Occurrence& occurrence) {
        widen_extremes(occurrence);
        const auto place = std::ranges::lower_bound(slots, slot) - slots.begin();
        slots.insert(slots.begin() + place, slot);
        occurrences.insert(occurrences.begin() + place, occurrence);
    }

    // Removes the slot's posting, if held, and recomputes the extremes over the others.
    bool erase(uint32_t slot) {
        const auto place = std::ranges::lower_bound(slots, slot);
        if (place == slots.end() || *place != slot) return false;
        occurrences.erase(occurrences.begin() + (place - slots.begin()));
        slots.erase(place);
        max_term_frequency = 0;
        min_length_times_b = std::numeric_limits<float>::infinity();
        for (const Occurrence& occurrence : occurrences) widen_extremes(occurrence);
        return true;
    }

private:
    void widen_extremes(const Occurrence& occurrence) {
        max_term_frequency = std::max(max_term_frequency, occurrence.term_frequency);
        min_length_times_b = std::min(min_length_times_b, occurrence.length_times_b);
    }
};

// A term's postings in two lists: the documents that hold the term once, and those that repeat
// it. BM25 saturates with the term frequency, so a term's largest contribution is typically
// about twice that of a single occurrence; with the lists apart, a search bounds each by its
// own extremes and can pass over the many single occurrences that cannot lift a document far.
struct TermPostings {
    PostingList once;
    PostingList repeated;

    std::array<const PostingList*, 2> lists() const { return {&once, &repeated}; }
    uint64_t document_frequency() const { return once.slots.size() + repeated.slots.size(); }
    void add(uint32_t slot, const Occurrence& occurrence) {
        (occurrence.term_frequency == 1 ? once : repeated).add(slot, occurrence);
    }
    void erase(uint32_t slot) {
        if (!once.erase(slot)) repeated.erase(slot);
    }
};

struct BM25Engine::State {
    using Documents = std::unordered_map<uint64_t, IndexedDocument>;

    // Changes take it exclusively, searches, counts and saves shared, so that callers on
    // several threads (Python threads run side by side in these calls) never see a half-made
    // change.
    mutable std::shared_mutex lock;
    BM25Config config;
    Documents documents;
    // A term's document frequency is the length of its posting list; lists are never empty.
    std::unordered_map<std::string, TermPostings> inverted_index;
    // Every document holds one slot; slot_ids maps it back to the caller's id. A removed
    // document's slot goes to free_slots and is handed to the next added document, so the
    // number of slots never exceeds the largest number of documents held at once (32 bits are
    // far beyond the documents an in-memory engine can hold).
    std::vector<uint64_t> slot_ids;
    std::vector<uint32_t> free_slots;
    uint64_t total_terms = 0;
    double avg_doc_length = 0.0;
    uint64_t additions = 0;  // documents added so far, removed ones included

    uint64_t total_documents() const { return documents.size(); }
};

}  // namespace qlt::hybrid
