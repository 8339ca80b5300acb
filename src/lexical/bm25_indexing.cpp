#include "lexical/bm25_indexing.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lexical/hit_accumulator.hpp"
#include "lexical/pruned_search.hpp"
#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {
namespace {

// The distinct terms of a document in ascending byte order, each with its number of
// occurrences. Consumes the term list.
std::vector<std::pair<std::string, uint32_t>> count_terms(std::vector<std::string> terms) {
    std::ranges::sort(terms);
    std::vector<std::pair<std::string, uint32_t>> counts;
    for (auto run = terms.begin(); run != terms.end();) {
        const auto run_end = std::find_if(run, terms.end(), [&](const std::string& term) {
            return term != *run;
        });
        counts.emplace_back(std::move(*run), static_cast<uint32_t>(run_end - run));
        run = run_end;
    }
    return counts;
}

// One scratch table per thread, reused by every search that thread runs. Out of line, so the
// compiler holds the table's address in a register instead of recomputing the thread-local
// address (a library call in a shared module) for every posting.
[[gnu::noinline]] HitAccumulator& thread_scratch() {
    thread_local HitAccumulator scratch;
    return scratch;
}

void refresh_average(BM25Engine::State& state) {
    state.avg_doc_length = state.documents.empty()
                               ? 0.0
                               : static_cast<double>(state.total_terms) /
                                     static_cast<double>(state.total_documents());
}

// Frees the document's slot and forgets it; its postings are already gone.
void forget_document(BM25Engine::State& state, BM25Engine::State::Documents::iterator document) {
    state.free_slots.push_back(document->second.slot);
    state.total_terms -= document->second.length;
    state.documents.erase(document);
}

// Scores every posting of every query term. Answers any configuration, query and filter, also
// where contributions can be negative or not a number and no bound holds.
std::vector<BM25Result> search_every_posting(const BM25Engine::State& state,
                                             std::span<const std::string> terms, uint64_t k,
                                             float min_score, const DocumentFilter& filter) {
    // Only the posting lists of the query terms are read.
    std::vector<const TermPostings*> postings(terms.size(), nullptr);
    for (size_t t = 0; t < terms.size(); ++t) {
        const auto found = state.inverted_index.find(terms[t]);
        if (found != state.inverted_index.end()) postings[t] = &found->second;
    }

    HitAccumulator& hits = thread_scratch();
    hits.reset(state.slot_ids.size(), terms.size());
    const uint64_t n = state.total_documents();
    const double k1 = state.config.k1;
    const double one_minus_b = 1.0 - static_cast<double>(state.config.b);
    for (size_t t = 0; t < terms.size(); ++t) {
        if (postings[t] == nullptr) continue;
        const uint64_t df = postings[t]->document_frequency();
        const double idf =
            std::log((static_cast<double>(n - df) + 0.5) / (static_cast<double>(df) + 0.5) + 1.0);
        TermWeights weights(k1, one_minus_b, state.avg_doc_length, idf);
        for (const PostingList* list : postings[t]->lists()) hits.add_term(*list, t, weights);
    }

    const auto passes = [&](uint32_t slot) { return !filter || filter(state.slot_ids[slot]); };
    std::vector<BM25Result> results(hits.select_best(k, min_score, state.slot_ids, passes));
    for (size_t r = 0; r < results.size(); ++r) {
        results[r].id = state.slot_ids[hits.slot(r)];
        results[r].score = hits.score(r);
        for (size_t t = 0; t < terms.size(); ++t) {
            if (hits.matched(r, t)) results[r].matched_terms.push_back(terms[t]);
        }
    }
    return results;
}

}  // namespace

Result<void> index_document(BM25Engine::State& state, uint64_t id, std::string_view content,
                            bool keep_content) {
    if (state.documents.contains(id)) {
        return fail(ErrorCode::InvalidDocument, "Document already exists");
    }
    std::vector<std::string> terms = tokenize(content, state.config);
    if (terms.empty()) return fail(ErrorCode::InvalidDocument, "No valid terms in document");

    uint32_t slot = 0;
    if (state.free_slots.empty()) {
        slot = static_cast<uint32_t>(state.slot_ids.size());
        state.slot_ids.push_back(id);
    } else {
        slot = state.free_slots.back();
        state.free_slots.pop_back();
        state.slot_ids[slot] = id;
    }
    const uint64_t length = terms.size();
    const float length_times_b = static_cast<float>(length) * state.config.b;
    for (auto& [term, count] : count_terms(std::move(terms))) {
        state.inverted_index[std::move(term)].add(slot, Occurrence{count, length_times_b});
    }
    state.documents.emplace(id, IndexedDocument{keep_content ? std::string(content) : std::string(),
                                                length, slot, state.additions++});
    state.total_terms += length;
    refresh_average(state);
    return {};
}

Result<void> unindex_document(BM25Engine::State& state, uint64_t id) {
    const auto document = state.documents.find(id);
    if (document == state.documents.end()) {
        return fail(ErrorCode::NotFound, "Document not found: " + std::to_string(id));
    }
    // The configuration never changes, so the content yields the same terms as when added.
    const uint32_t slot = document->second.slot;
    for (const auto& [term, count] : count_terms(tokenize(document->second.content, state.config))) {
        const auto list = state.inverted_index.find(term);
        list->second.erase(slot);
        if (list->second.document_frequency() == 0) state.inverted_index.erase(list);
    }
    forget_document(state, document);
    refresh_average(state);
    return {};
}

void unindex_documents(BM25Engine::State& state, std::span<const uint64_t> ids) {
    std::unordered_set<uint32_t> slots;
    for (const uint64_t id : ids) {
        const auto document = state.documents.find(id);
        if (document == state.documents.end()) continue;
        slots.insert(document->second.slot);
        forget_document(state, document);
    }
    if (slots.empty()) return;
    for (auto list = state.inverted_index.begin(); list != state.inverted_index.end();) {
        for (PostingList* postings : {&list->second.once, &list->second.repeated}) {
            for (size_t p = postings->slots.size(); p-- > 0;) {
                if (slots.contains(postings->slots[p])) postings->erase(postings->slots[p]);
            }
        }
        list = list->second.document_frequency() == 0 ? state.inverted_index.erase(list) : std::next(list);
    }
    refresh_average(state);
}

std::vector<BM25Result> search_terms(const BM25Engine::State& state, std::span<const std::string> terms,
                                     uint64_t k, float min_score, const DocumentFilter& filter) {
    if (!filter && can_prune(state.config, terms)) return search_pruned(state, terms, k, min_score);
    return search_every_posting(state, terms, k, min_score, filter);
}

}  // namespace qlt::hybrid
