// Adding a vector to all three stores, and filtered nearest-neighbour queries.
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/saturating.hpp"
#include "core/usable_vector.hpp"
#include "database/kept_texts.hpp"
#include "database/shared_vector_rows.hpp"
#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace qlt {

Result<uint64_t> VectorDatabase::add_vector(VectorView vector, const Metadata& metadata,
                                            std::optional<std::string_view> text) {
    if (vector.size != config_.dimension) return fail(ErrorCode::DimensionMismatch, "Dimension mismatch");
    if (const auto unusable = unusable_values(vector)) {
        return fail(ErrorCode::InvalidDocument, "Vector " + std::string(*unusable));
    }
    auto guard = write_access();
    if (!guard) return std::unexpected(guard.error());
    if (text && !kept_texts_) return fail(ErrorCode::InvalidDocument, std::string(kKeepsNoTexts));
    return store_vector(vector, metadata, text);
}

// The text goes first: a process killed before the record is written leaves a text whose id
// names no record, which is never shown and goes at the next compaction; a record is never
// written without the text it was given.
Result<uint64_t> VectorDatabase::store_vector(VectorView vector, const Metadata& metadata,
                                              std::optional<std::string_view> text, std::optional<uint64_t> indexed_id) {
    const uint64_t id = indexed_id ? *indexed_id : next_id_++;  // consumed even when a later step fails
    if (text) {
        if (auto kept = kept_texts_->put(id, *text); !kept) {
            if (indexed_id) (void)index_->remove(id);
            return std::unexpected(kept.error());
        }
    }
    const auto forget_text = [&] {
        if (text) (void)forget_texts(std::span(&id, 1));
    };
    if (!indexed_id) {
        if (auto inserted = index_->insert(id, vector); !inserted) {
            forget_text();
            return std::unexpected(inserted.error());
        }
    }
    // The file grows before the add, keeping its view: the graph reads its rows through it.
    auto stored = vector_store_->make_room();
    if (stored) stored = vector_store_->add(id, vector);
    if (!stored) {
        (void)index_->remove(id);
        forget_text();
        return std::unexpected(stored.error());
    }
    share_vector_row(*index_, *vector_store_, id);

    Metadata record = metadata;
    record.id = id;
    // Undo all three stores when the record cannot be written, so they keep agreeing; this
    // covers the JSON writer's exception for text that is not valid UTF-8 as well.
    const auto roll_back = [&] {
        (void)index_->remove(id);
        (void)vector_store_->remove(id);
        metadata_store_->erase(id);
        forget_text();
    };
    try {
        metadata_store_->put(record);
        if (auto appended = metadata_store_->append(record); !appended) {
            roll_back();
            return std::unexpected(appended.error());
        }
    } catch (...) {
        roll_back();
        throw;
    }
    return id;
}

Result<std::vector<QueryResult>> VectorDatabase::query_vector(VectorView query,
                                                              const QueryOptions& options) {
    if (query.size != config_.dimension) {
        return fail(ErrorCode::DimensionMismatch, "Query dimension mismatch");
    }
    if (const auto unusable = unusable_values(query)) {
        return fail(ErrorCode::InvalidQuery, "Query " + std::string(*unusable));
    }
    auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());

    if (options.ef_search != 0) index_->set_ef_search(options.ef_search);

    const MetadataTable& records = metadata_store_->table();
    std::vector<SearchHit> candidates;
    if (options.type_filter || options.date_filter || options.asset_filter) {
        const auto query_filter = [&](uint64_t id) {
            const auto found = records.find(id);
            if (found == records.end()) return false;
            const Metadata& record = found->second.fields();
            return (!options.type_filter || record.type == *options.type_filter) &&
                   (!options.date_filter || record.date == *options.date_filter) &&
                   (!options.asset_filter || record.asset == *options.asset_filter);
        };
        candidates = index_->search_filtered(query, saturating_multiply<uint64_t>(options.k, 2), query_filter);
    } else {
        candidates = index_->search(query, options.k);
    }

    std::vector<QueryResult> results;
    std::unordered_set<std::string> dates_returned;
    for (const auto& [id, distance] : candidates) {
        if (results.size() >= options.k) break;
        QueryResult result{id, distance, 1.0f - distance, std::nullopt};
        if (options.include_metadata) {
            if (const auto found = records.find(id); found != records.end()) {
                const Metadata& record = found->second.fields();
                if (options.date_from && record.date < *options.date_from) continue;
                if (options.date_to && record.date > *options.date_to) continue;
                if (options.bias_filter && record.bias != *options.bias_filter) continue;
                if (options.deduplicate_by_date && !dates_returned.insert(record.date).second) continue;
                result.metadata = found->second.with_id(id);
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace qlt
