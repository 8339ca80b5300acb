// Indexing and searching the state of a BM25 index: shared by BM25Engine, which keeps each
// document's text, and LexicalIndex, whose texts stay on disk. Callers hold the state's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_result.hpp"

namespace qlt::hybrid {

// Adds the document's postings; `keep_content` keeps its text in the state as well. Fails with
// InvalidDocument when the id is indexed or the content yields no term.
Result<void> index_document(BM25Engine::State& state, uint64_t id, std::string_view content,
                            bool keep_content);

// Removes a document added with its content kept. Fails with NotFound when the id is not
// indexed.
Result<void> unindex_document(BM25Engine::State& state, uint64_t id);

// Removes the documents among `ids` that are indexed, whether or not their content was kept, in
// one pass over every posting list.
void unindex_documents(BM25Engine::State& state, std::span<const uint64_t> ids);

// Which documents a search may return, by id; a null filter lets every one through.
using DocumentFilter = std::function<bool(uint64_t id)>;

// The k best documents passing the filter and scoring at least min_score, best first, equal
// scores by ascending id; the terms are the analysed query. The same hits and scores whether
// the index can prune or has to score every posting.
std::vector<BM25Result> search_terms(const BM25Engine::State& state, std::span<const std::string> terms,
                                     uint64_t k, float min_score, const DocumentFilter& filter = {});

}  // namespace qlt::hybrid
