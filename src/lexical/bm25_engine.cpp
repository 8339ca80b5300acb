/*
 * Guards an engine's state with its lock and leaves the indexing and scoring to free functions
 * that work on that state. Methods that change the index hold the lock exclusively for the whole
 * call, and those that read it hold it shared, so searches can run side by side.
 */
#include "lexical/bm25_engine.hpp"

#include <mutex>
#include <shared_mutex>

#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_indexing.hpp"
#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {

BM25Engine::BM25Engine() : BM25Engine(BM25Config{}) {}
// Takes the configuration unchecked; create is the way in that refuses a k1 or b that is not
// finite.
BM25Engine::BM25Engine(const BM25Config& config) : state_(std::make_unique<State>()) {
    state_->config = config;
}
Result<BM25Engine> BM25Engine::create(const BM25Config& config) {
    if (auto reason = non_finite_parameter(config)) return fail(ErrorCode::InvalidFormat, "BM25 " + *reason);
    return BM25Engine(config);
}
// Defaulted here, where State is a complete type, because unique_ptr needs that to delete it. A
// moved-from engine holds no state and may only be assigned to or destroyed.
BM25Engine::~BM25Engine() = default;
BM25Engine::BM25Engine(BM25Engine&&) noexcept = default;
BM25Engine& BM25Engine::operator=(BM25Engine&&) noexcept = default;

Result<void> BM25Engine::add_document(uint64_t id, const std::string& content) {
    std::unique_lock guard(state_->lock);
    return index_document(*state_, id, content, /*keep_content=*/true);
}

Result<void> BM25Engine::remove_document(uint64_t id) {
    std::unique_lock guard(state_->lock);
    return unindex_document(*state_, id);
}

Result<void> BM25Engine::update_document(uint64_t id, const std::string& content) {
    // One lock covers both steps, so no search can run between the removal and the addition.
    std::unique_lock guard(state_->lock);
    (void)unindex_document(*state_, id);  // an id that is not indexed is simply added
    return index_document(*state_, id, content, /*keep_content=*/true);
}

Result<std::vector<BM25Result>> BM25Engine::search(const std::string& query, uint64_t k,
                                                   float min_score) const {
    std::shared_lock guard(state_->lock);
    const State& state = *state_;
    // Tested before the query is split, so an empty index gives an empty list even for a query
    // without terms.
    if (state.documents.empty()) return std::vector<BM25Result>{};
    const std::vector<std::string> terms = tokenize(query, state.config);
    if (terms.empty()) return fail(ErrorCode::InvalidQuery, "No valid terms in query");
    return search_terms(state, terms, k, min_score);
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
