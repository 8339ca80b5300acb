// BM25 over the texts a database keeps. The texts stay on disk: the index holds only each
// document's length and postings, finds a removed document's postings by its slot, and saves
// postings, not texts, so its file and memory grow with the vocabulary of each document rather
// than with its length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lexical/bm25_config.hpp"
#include "lexical/bm25_engine.hpp"
#include "lexical/bm25_indexing.hpp"
#include "lexical/bm25_result.hpp"

namespace qlt::hybrid {

class LexicalIndex {
public:
    LexicalIndex();
    ~LexicalIndex();
    LexicalIndex(LexicalIndex&&) noexcept;
    LexicalIndex& operator=(LexicalIndex&&) noexcept;

    // Indexes the text under an id it does not hold; false when the text yields no term (only
    // stop words, punctuation or short words), which leaves the index as it was.
    bool add(uint64_t id, std::string_view text);
    // Forgets the ids it holds, in one pass over the postings.
    void remove(std::span<const uint64_t> ids);
    bool contains(uint64_t id) const;
    std::vector<uint64_t> ids() const;
    uint64_t size() const;

    // The analysed terms of a text, in order, repeats kept: what a question is searched by.
    std::vector<std::string> terms_of(std::string_view text) const;
    // The inverse document frequency of an analysed term, 0 for one no document holds.
    double rarity(const std::string& term) const;
    // The k best documents that pass the filter, best first, equal scores by ascending id.
    std::vector<BM25Result> search(std::span<const std::string> terms, uint64_t k,
                                   const DocumentFilter& filter) const;

    // Writes the postings to the file as replace_file does, marked with `owner` (the identity
    // of the text store they index).
    Result<void> save(const std::filesystem::path& path, uint64_t owner) const;
    // Reads a file written by save. InvalidFormat when it is damaged, truncated, or marked with
    // another owner; IoError when it cannot be read.
    static Result<LexicalIndex> load(const std::filesystem::path& path, uint64_t owner);

private:
    explicit LexicalIndex(std::unique_ptr<BM25Engine::State> state);

    std::unique_ptr<BM25Engine::State> state_;
};

}  // namespace qlt::hybrid
