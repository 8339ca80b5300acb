/*
 * Wraps one BM25 engine state behind a reader-writer lock and hands the work to functions that
 * take that state. Adding and removing lock it exclusively, while lookups share the lock. rarity
 * looks a term up exactly as given, so callers get terms from terms_of first, which analyses text
 * with the configuration held in the state.
 */
#include "lexical/lexical_index.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {

LexicalIndex::LexicalIndex() : state_(std::make_unique<BM25Engine::State>()) {}
LexicalIndex::LexicalIndex(std::unique_ptr<BM25Engine::State> state) : state_(std::move(state)) {}
LexicalIndex::~LexicalIndex() = default;
// A move leaves the source with a null state, which the methods dereference unchecked: only
// destroy it or assign to it afterwards.
LexicalIndex::LexicalIndex(LexicalIndex&&) noexcept = default;
LexicalIndex& LexicalIndex::operator=(LexicalIndex&&) noexcept = default;

bool LexicalIndex::add(uint64_t id, std::string_view text) {
    std::unique_lock guard(state_->lock);
    return index_document(*state_, id, text, /*keep_content=*/false).has_value();
}

void LexicalIndex::remove(std::span<const uint64_t> ids) {
    std::unique_lock guard(state_->lock);
    unindex_documents(*state_, ids);
}

bool LexicalIndex::contains(uint64_t id) const {
    std::shared_lock guard(state_->lock);
    return state_->documents.contains(id);
}

std::vector<uint64_t> LexicalIndex::ids() const {
    std::shared_lock guard(state_->lock);
    std::vector<uint64_t> ids;
    ids.reserve(state_->documents.size());
    for (const auto& [id, document] : state_->documents) ids.push_back(id);
    // Sorted so that the result does not depend on the order the map is walked in.
    std::ranges::sort(ids);
    return ids;
}

uint64_t LexicalIndex::size() const {
    std::shared_lock guard(state_->lock);
    return state_->total_documents();
}

std::vector<std::string> LexicalIndex::terms_of(std::string_view text) const {
    return tokenize(text, state_->config);
}

double LexicalIndex::rarity(const std::string& term) const {
    std::shared_lock guard(state_->lock);
    const auto found = state_->inverted_index.find(term);
    if (found == state_->inverted_index.end()) return 0.0;
    const double n = static_cast<double>(state_->total_documents());
    const double df = static_cast<double>(found->second.document_frequency());
    // The added 1 keeps the logarithm above zero even for a term every document holds: with n =
    // 10, df = 10 gives about 0.05 and df = 1 about 1.99.
    return std::log((n - df + 0.5) / (df + 0.5) + 1.0);
}

std::vector<BM25Result> LexicalIndex::search(std::span<const std::string> terms, uint64_t k,
                                          const DocumentFilter& filter) const {
    std::shared_lock guard(state_->lock);
    if (state_->documents.empty() || terms.empty() || k == 0) return {};
    return search_terms(*state_, terms, k, /*min_score=*/0.0f, filter);
}

}  // namespace qlt::hybrid
