// Adding many vectors in one call: one exclusive lock for the batch, each vector stored exactly
// as add_vector stores it, in order, so the ids, the graph and the files are the same.
#include <exception>
#include <mutex>
#include <string>

#include "core/usable_vector.hpp"
#include "database/vector_database.hpp"

namespace qlt {
namespace {

Error after_some_added(Error error, size_t added, size_t total) {
    error.message += " after " + std::to_string(added) + " of " + std::to_string(total) + " vectors were added";
    return error;
}

}  // namespace

Result<std::vector<uint64_t>> VectorDatabase::add_vectors(VectorRows vectors, std::span<const Metadata> metadata,
                                                          std::optional<std::span<const std::optional<std::string>>> texts) {
    // Every argument is checked before anything is stored.
    if (vectors.dimension != config_.dimension) return fail(ErrorCode::DimensionMismatch, "Dimension mismatch");
    if (metadata.size() != vectors.count) {
        return fail(ErrorCode::InvalidDocument, "Expected " + std::to_string(vectors.count) +
                                                    " metadata records, got " + std::to_string(metadata.size()));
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
    if (!guard) return std::unexpected(guard.error());
    if (texts && !kept_texts_) return fail(ErrorCode::InvalidDocument, std::string(kKeepsNoTexts));

    std::vector<uint64_t> ids;
    ids.reserve(vectors.count);
    for (size_t i = 0; i < vectors.count; ++i) {
        Result<uint64_t> id = fail(ErrorCode::InvalidDocument, "");
        try {
            const auto text = texts && (*texts)[i] ? std::optional<std::string_view>(*(*texts)[i]) : std::nullopt;
            id = store_vector(vectors.row(i), metadata[i], text);
        } catch (const std::exception& refused) {
            // The record could not be written (text that is not valid UTF-8); store_vector has
            // undone this vector, and the caller learns how many went in before it.
            id = fail(ErrorCode::InvalidDocument, refused.what());
        }
        if (!id) return std::unexpected(after_some_added(std::move(id.error()), i, vectors.count));
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace qlt
