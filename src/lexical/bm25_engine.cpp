#include "lexical/bm25_engine.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "lexical/bm25_engine_state.hpp"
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

Result<void> add_to(BM25Engine::State& state, uint64_t id, const std::string& content) {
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
    state.documents.emplace(id, IndexedDocument{content, length, slot, state.additions++});
    state.total_terms += length;
    refresh_average(state);
    return {};
}

Result<void> remove_from(BM25Engine::State& state, uint64_t id) {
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
    state.free_slots.push_back(slot);
    state.total_terms -= document->second.length;
    state.documents.erase(document);
    refresh_average(state);
    return {};
}

// Scores every posting of every query term. Answers any configuration and query, also those
// whose contributions can be negative or not a number, where no bound holds.
std::vector<BM25Result> search_every_posting(const BM25Engine::State& state,
                                             const std::vector<std::string>& terms, uint64_t k,
                                             float min_score) {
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

    std::vector<BM25Result> results(hits.select_best(k, min_score, state.slot_ids));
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

BM25Engine::BM25Engine() : BM25Engine(BM25Config{}) {}
BM25Engine::BM25Engine(const BM25Config& config) : state_(std::make_unique<State>()) {
    state_->config = config;
}
Result<BM25Engine> BM25Engine::create(const BM25Config& config) {
    if (auto reason = non_finite_parameter(config)) return fail(ErrorCode::InvalidFormat, "BM25 " + *reason);
    return BM25Engine(config);
}
BM25Engine::~BM25Engine() = default;
BM25Engine::BM25Engine(BM25Engine&&) noexcept = default;
BM25Engine& BM25Engine::operator=(BM25Engine&&) noexcept = default;

Result<void> BM25Engine::add_document(uint64_t id, const std::string& content) {
    std::unique_lock guard(state_->lock);
    return add_to(*state_, id, content);
}

Result<void> BM25Engine::remove_document(uint64_t id) {
    std::unique_lock guard(state_->lock);
    return remove_from(*state_, id);
}

Result<void> BM25Engine::update_document(uint64_t id, const std::string& content) {
    std::unique_lock guard(state_->lock);
    (void)remove_from(*state_, id);  // an id that is not indexed is simply added
    return add_to(*state_, id, content);
}

Result<std::vector<BM25Result>> BM25Engine::search(const std::string& query, uint64_t k,
                                                   float min_score) const {
    std::shared_lock guard(state_->lock);
    const State& state = *state_;
    if (state.documents.empty()) return std::vector<BM25Result>{};
    const std::vector<std::string> terms = tokenize(query, state.config);
    if (terms.empty()) return fail(ErrorCode::InvalidQuery, "No valid terms in query");
    if (can_prune(state.config, terms)) return search_pruned(state, terms, k, min_score);
    return search_every_posting(state, terms, k, min_score);
}

uint64_t BM25Engine::document_count() const {
    std::shared_lock guard(state_->lock);
    return state_->total_documents();
}

uint64_t BM25Engine::term_count() const {
    std::shared_lock guard(state_->lock);
    return state_->inverted_index.size();
}

float BM25Engine::average_document_length() const {
    std::shared_lock guard(state_->lock);
    return static_cast<float>(state_->avg_doc_length);
}

}  // namespace qlt::hybrid
