// Records in batches, for columnar export and import: the ids that pass a filter, a batch of
// records read out under one lock, and a batch of records stored all or nothing, with their own
// ids when those were never handed out.
#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "database/kept_texts.hpp"
#include "database/record_filter.hpp"
#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"

namespace qlt {
namespace {

// Each kept id must lie above every id handed out before it, the batch's earlier ones included:
// next_id_ then never falls, and no id reaches a second record.
Result<void> check_kept_ids(std::span<const Metadata> records, uint64_t next_id) {
    for (size_t i = 0; i < records.size(); ++i) {
        const uint64_t id = records[i].id;
        if (id < next_id || id == std::numeric_limits<uint64_t>::max()) {
            return fail(ErrorCode::InvalidDocument,
                        "Record " + std::to_string(i) + " cannot keep id " + std::to_string(id) +
                            ": kept ids must ascend above " + std::to_string(next_id - 1) +
                            ", the highest id handed out before it");
        }
        next_id = id + 1;
    }
    return {};
}

}  // namespace

Result<std::vector<uint64_t>> VectorDatabase::record_ids(const QueryOptions& filter) const {
    const auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    std::vector<uint64_t> ids;
    for (const auto& [id, record] : metadata_store_->records()) {
        if (matches(record, filter)) ids.push_back(id);
    }
    std::ranges::sort(ids);
    return ids;
}

Result<RecordBatch> VectorDatabase::read_records(std::span<const uint64_t> ids, std::span<float> vectors,
                                                 bool with_texts) const {
    const bool with_vectors = !vectors.empty();
    if (with_vectors && vectors.size() != ids.size() * config_.dimension) {
        return fail(ErrorCode::InvalidQuery, "Expected room for " + std::to_string(ids.size()) + " vectors of " +
                                                 std::to_string(config_.dimension) + " values");
    }
    const auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    RecordBatch batch;
    batch.ids.reserve(ids.size());
    batch.records.reserve(ids.size());
    const auto& records = metadata_store_->records();
    for (const uint64_t id : ids) {
        const auto found = records.find(id);
        if (found == records.end()) continue;  // removed since it was listed
        if (with_vectors) {
            const std::optional<Vector> vector = index_->get_vector(id);
            if (!vector) continue;
            std::ranges::copy(vector->values, vectors.begin() + batch.ids.size() * config_.dimension);
        }
        if (with_texts) {
            auto text = kept_texts_ ? kept_texts_->text(id) : Result<std::optional<std::string>>();
            if (!text) return std::unexpected(text.error());
            batch.texts.push_back(std::move(*text));
        }
        batch.ids.push_back(id);
        batch.records.push_back(found->second);
    }
    return batch;
}

Result<std::vector<uint64_t>> VectorDatabase::import_records(
    VectorRows vectors, std::span<const Metadata> records,
    std::optional<std::span<const std::optional<std::string>>> texts, bool keep_ids) {
    auto guard = start_batch(vectors, records.size(), texts);
    if (!guard) return std::unexpected(guard.error());
    if (keep_ids) {
        if (auto ascending = check_kept_ids(records, next_id_); !ascending) return std::unexpected(ascending.error());
    }

    std::vector<uint64_t> ids;
    ids.reserve(records.size());
    // Takes out again what the batch stored; the ids stay used, as any failed add's do.
    const auto undo = [&](Error error, size_t failed_at) {
        for (const uint64_t id : ids) (void)remove_stored(id);
        error.message = "Record " + std::to_string(failed_at) + " of the batch: " + error.message + "; none of its " +
                        std::to_string(records.size()) + " records was kept";
        return std::unexpected(std::move(error));
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const VectorView row = vectors.row(i);
        const auto text = texts && (*texts)[i] ? std::optional<std::string_view>(*(*texts)[i]) : std::nullopt;
        Result<uint64_t> stored = fail(ErrorCode::InvalidDocument, "");
        try {
            if (keep_ids) {
                // The id is handed out here, as add_vector hands out its own before inserting.
                const uint64_t id = records[i].id;
                next_id_ = id + 1;
                if (auto inserted = index_->insert(id, row); inserted) {
                    stored = store_vector(row, records[i], text, id);
                } else {
                    stored = std::unexpected(inserted.error());
                }
            } else {
                stored = store_vector(row, records[i], text);
            }
        } catch (const std::exception& refused) {
            // store_vector has undone this record (a text that is not valid UTF-8, say).
            stored = fail(ErrorCode::InvalidDocument, refused.what());
        }
        if (!stored) return undo(std::move(stored.error()), i);
        ids.push_back(*stored);
    }
    return ids;
}

Result<uint64_t> VectorDatabase::highest_id() const {
    const auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    return next_id_ - 1;
}

}  // namespace qlt
