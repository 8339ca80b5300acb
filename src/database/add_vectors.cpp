// Adding many vectors in one call: one exclusive lock for the batch, each vector stored exactly
// as add_vector stores it, in order, so the ids, the graph and the files are the same.
#include <exception>
#include <mutex>
#include <string>

#include "core/thread_count.hpp"
#include "core/usable_vector.hpp"
#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"

namespace qlt {
namespace {

Error after_some_added(Error error, size_t added, size_t total) {
    error.message += " after " + std::to_string(added) + " of " + std::to_string(total) + " vectors were added";
    return error;
}

}  // namespace

Result<std::unique_lock<std::shared_mutex>> VectorDatabase::start_batch(
    VectorRows vectors, size_t records, std::optional<std::span<const std::optional<std::string>>> texts) {
    if (vectors.dimension != config_.dimension) return fail(ErrorCode::DimensionMismatch, "Dimension mismatch");
    if (records != vectors.count) {
        return fail(ErrorCode::InvalidDocument,
                    "Expected " + std::to_string(vectors.count) + " metadata records, got " + std::to_string(records));
    }
    if (texts && texts->size() != vectors.count) {
        return fail(ErrorCode::InvalidDocument,
                    "Expected " + std::to_string(vectors.count) + " texts, got " + std::to_string(texts->size()));
    }
    for (size_t i = 0; i < vectors.count; ++i) {
        if (const auto unusable = unusable_values(vectors.row(i))) {
            return fail(ErrorCode::InvalidDocument, "Vector " + std::to_string(i) + " " + std::string(*unusable));
        }
    }
    auto guard = write_access();
    if (guard && texts && !kept_texts_) return fail(ErrorCode::InvalidDocument, std::string(kKeepsNoTexts));
    return guard;
}

Result<std::vector<uint64_t>> VectorDatabase::add_vectors(VectorRows vectors, std::span<const Metadata> metadata,
                                                          std::optional<std::span<const std::optional<std::string>>> texts,
                                                          bool parallel) {
    // Every argument is checked before anything is stored.
    auto guard = start_batch(vectors, metadata.size(), texts);
    if (!guard) return std::unexpected(guard.error());

    // In parallel, the graph takes every vector first, under the ids they are given in order;
    // the other stores then take them one by one, as without.
    size_t indexed = 0;
    std::optional<Error> indexing_failed;
    const uint32_t threads = thread_count(config_.num_threads);
    const uint64_t first_id = next_id_;
    if (parallel && threads > 1) {
        auto inserted = index_->insert_rows(first_id, vectors, threads, indexed);
        // As in a loop, a vector the graph refuses uses up its id.
        next_id_ = first_id + indexed + (inserted ? 0 : 1);
        if (!inserted) indexing_failed = inserted.error();
    }

    std::vector<uint64_t> ids;
    ids.reserve(vectors.count);
    for (size_t i = 0; i < vectors.count; ++i) {
        if (i == indexed && indexing_failed) {
            return std::unexpected(after_some_added(std::move(*indexing_failed), i, vectors.count));
        }
        Result<uint64_t> id = fail(ErrorCode::InvalidDocument, "");
        const std::optional<uint64_t> indexed_id = i < indexed ? std::optional(first_id + i) : std::nullopt;
        try {
            const auto text = texts && (*texts)[i] ? std::optional<std::string_view>(*(*texts)[i]) : std::nullopt;
            id = store_vector(vectors.row(i), metadata[i], text, indexed_id);
        } catch (const std::exception& refused) {
            // The record could not be written (text that is not valid UTF-8); store_vector has
            // undone this vector, and the caller learns how many went in before it.
            id = fail(ErrorCode::InvalidDocument, refused.what());
        }
        if (!id) {
            // The vectors after it leave the graph again, and their ids stay unused.
            for (size_t later = i + 1; later < indexed; ++later) (void)index_->remove(first_id + later);
            if (i < indexed) next_id_ = first_id + i + 1;
            return std::unexpected(after_some_added(std::move(id.error()), i, vectors.count));
        }
        ids.push_back(*id);
    }
    // The graph copied the batch's vectors before they had slots; those copies are unused now.
    if (indexed > 0) index_->release_unused_rows();
    return ids;
}

}  // namespace qlt
