// Adding many texts: every text of a call is encoded in shared model runs, then stored.
#include <string>

#include "database/vector_database.hpp"
#include "embedding/encoders.hpp"
#include "storage/text_store.hpp"

namespace qlt {
namespace {

// Keeps the error's code and puts the text's zero-based position before its message.
Error for_text(Error error, size_t index) {
    error.message = "Text " + std::to_string(index) + ": " + error.message;
    return error;
}

}  // namespace

// Entry i is the outcome for texts[i], so one text's failure leaves the others' vectors intact.
std::vector<Result<std::vector<float>>> VectorDatabase::encode_texts(std::span<const std::string_view> texts) const {
    std::vector<Result<std::vector<float>>> vectors;
    const auto encoder = text_encoder();
    if (!encoder) {
        vectors.assign(texts.size(), fail(ErrorCode::NotSupported, std::string(kTextEncodingUnsupported)));
        return vectors;
    }
    vectors = encoder->encode_batch(texts);
    // A text too large to keep is refused, as add_text refuses it.
    for (size_t i = 0; i < texts.size() && keeps_texts(); ++i) {
        // Overwrites even a good vector, so add_texts stops before it stores the first text.
        if (auto keepable = TextStore::refuse_oversized(texts[i]); !keepable) vectors[i] = std::unexpected(keepable.error());
    }
    return vectors;
}

Result<std::vector<uint64_t>> VectorDatabase::add_texts(std::span<const std::string_view> texts,
                                                        std::span<const Metadata> metadata) {
    // add_vectors checks this too, but only after the model runs have been paid for.
    if (metadata.size() != texts.size()) {
        return fail(ErrorCode::InvalidDocument, "Expected " + std::to_string(texts.size()) + " metadata records, got " +
                                                    std::to_string(metadata.size()));
    }
    auto vectors = encode_texts(texts);
    // Nothing is stored unless every text could be encoded.
    std::vector<float> rows;
    rows.reserve(texts.size() * config_.dimension);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!vectors[i]) return std::unexpected(for_text(std::move(vectors[i].error()), i));
        // Row i must start at i * dimension (text 2 at 1024 when it is 512); one short vector
        // would shift every later row.
        if (vectors[i]->size() != config_.dimension) return fail(ErrorCode::DimensionMismatch, "Dimension mismatch");
        rows.insert(rows.end(), vectors[i]->begin(), vectors[i]->end());
    }
    // The copies must outlive the add_vectors call, which sees them through a span. Without kept
    // texts the span stays unset, because start_batch refuses a batch that brings texts then.
    std::optional<std::vector<std::optional<std::string>>> kept;
    if (keeps_texts()) kept.emplace(texts.begin(), texts.end());
    std::optional<std::span<const std::optional<std::string>>> kept_span;
    if (kept) kept_span.emplace(*kept);
    // A failure while storing leaves the earlier texts in the database, and the error tells how
    // many.
    return add_vectors(VectorRows{rows.data(), texts.size(), config_.dimension}, metadata, kept_span);
}

}  // namespace qlt
