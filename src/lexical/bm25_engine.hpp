// In-memory inverted index over caller-numbered text documents, ranked with Okapi BM25.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "lexical/bm25_config.hpp"
#include "lexical/bm25_result.hpp"

namespace qlt::hybrid {

class BM25Engine {
public:
    BM25Engine();
    explicit BM25Engine(const BM25Config& config);
    // An engine with this configuration; fails with InvalidFormat when k1 or b is NaN or
    // infinite (non_finite_parameter), which would make every score NaN.
    static Result<BM25Engine> create(const BM25Config& config);
    ~BM25Engine();
    BM25Engine(BM25Engine&&) noexcept;
    BM25Engine& operator=(BM25Engine&&) noexcept;

    // Fails with InvalidDocument when the id is indexed or the content yields no term.
    Result<void> add_document(uint64_t id, const std::string& content);
    // Fails with NotFound when the id is not indexed.
    Result<void> remove_document(uint64_t id);
    // Removes the id if present, then adds it; a failed add leaves the id unindexed.
    Result<void> update_document(uint64_t id, const std::string& content);
    // Best first (equal scores by ascending id), at most k hits scoring at least min_score. An
    // empty index answers with an empty list; otherwise a query that yields no term fails with
    // InvalidQuery.
    Result<std::vector<BM25Result>> search(const std::string& query, uint64_t k,
                                           float min_score) const;

    uint64_t document_count() const;
    uint64_t term_count() const;
    float average_document_length() const;

    // Writes the configuration, counters and documents to a text file, replacing it as
    // replace_file does (storage/file_replacement.hpp), and logs the save.
    Result<void> save(const std::string& path) const;
    // Reads a file written by save into a new engine with the saved configuration and
    // documents, which answers every search exactly as the saved engine did. Fails with
    // IoError when the file cannot be opened and InvalidFormat when it is not a complete,
    // consistent index file; logs the load.
    static Result<BM25Engine> load(const std::string& path);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace qlt::hybrid
