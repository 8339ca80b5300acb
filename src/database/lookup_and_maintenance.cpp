// Lookups, scans, removal, statistics, sync and compaction.
#include <algorithm>
#include <mutex>
#include <set>

#include "database/kept_texts.hpp"
#include "database/shared_vector_rows.hpp"
#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace qlt {

std::optional<Vector> VectorDatabase::get_vector(uint64_t id) const {
    const auto guard = read_access();
    if (!guard) return std::nullopt;
    return index_->get_vector(id);
}

std::optional<Metadata> VectorDatabase::get_metadata(uint64_t id) const {
    const auto guard = read_access();
    if (!guard) return std::nullopt;
    return metadata_store_->get(id);
}

template <typename Match>
std::vector<Metadata> VectorDatabase::find_records(Match match) const {
    std::vector<Metadata> found;
    const auto guard = read_access();
    if (!guard) return found;
    for (const auto& [id, record] : metadata_store_->table()) {
        if (match(record.fields())) found.push_back(record.with_id(id));
    }
    return found;
}

std::vector<Metadata> VectorDatabase::find_by_date(const std::string& date) const {
    return find_records([&](const Metadata& record) { return record.date == date; });
}

std::vector<Metadata> VectorDatabase::find_by_type(DocumentType type) const {
    return find_records([&](const Metadata& record) { return record.type == type; });
}

std::vector<Metadata> VectorDatabase::find_by_asset(const std::string& asset) const {
    return find_records([&](const Metadata& record) { return record.asset == asset; });
}

std::vector<Metadata> VectorDatabase::find_by_source_file(const std::string& source_file) const {
    return find_records([&](const Metadata& record) { return record.source_file == source_file; });
}

uint64_t VectorDatabase::count_by_type(DocumentType type) const { return find_by_type(type).size(); }

std::vector<std::string> VectorDatabase::all_dates() const {
    const auto guard = read_access();
    if (!guard) return {};
    std::set<std::string> dates;
    for (const auto& [id, record] : metadata_store_->table()) {
        if (!record.fields().date.empty()) dates.insert(record.fields().date);
    }
    return {dates.begin(), dates.end()};
}

uint64_t VectorDatabase::skipped_metadata_lines() const {
    const auto guard = read_access();
    if (!guard) return 0;
    return metadata_store_->skipped_lines();
}

uint64_t VectorDatabase::size() const {
    const auto guard = read_access();
    if (!guard) return 0;
    return index_->size();
}

IndexStats VectorDatabase::stats() const {
    const auto guard = read_access();
    if (!guard) return IndexStats{0, config_.dimension, 0, 0, "HNSW"};
    return index_->stats();
}

Result<void> VectorDatabase::remove(uint64_t id) {
    const auto guard = write_access();
    if (!guard) return std::unexpected(guard.error());
    return remove_stored(id);
}

Result<void> VectorDatabase::remove_stored(uint64_t id) {
    if (auto removed = index_->remove(id); !removed) return removed;
    (void)vector_store_->remove(id);  // an id the store does not know is no error here
    metadata_store_->erase(id);
    // After the record: a process killed in between, or a text that cannot be forgotten (a
    // full disk), leaves a text whose id names no record, never shown and dropped by compact.
    (void)forget_texts(std::span(&id, 1));
    return {};
}

Result<void> VectorDatabase::forget_texts(std::span<const uint64_t> ids) {
    if (!kept_texts_) return {};
    return kept_texts_->erase(ids);
}

uint64_t VectorDatabase::remove_by_date(const std::string& date) {
    uint64_t removed = 0;
    for (const auto& record : find_by_date(date)) {
        if (remove(record.id)) ++removed;
    }
    return removed;
}

void VectorDatabase::optimize() { (void)write_access(); }

Result<void> VectorDatabase::sync() {
    const auto guard = write_access();
    if (!guard) return std::unexpected(guard.error());
    return sync_stores();
}

// First the record of every add and removal since the last sync becomes durable: the vectors,
// their slot records and the appended metadata lines. From then on those alone describe the
// new state, and recovery rebuilds it from them whichever of the rewrites below a power loss
// interrupts. The graph and the metadata table each replace their file only once completely
// written; the slot file, last, drops its release records only once neither needs them.
Result<void> VectorDatabase::sync_stores() {
    auto written = write_synced_files();
    publish_synced_state(written.has_value());
    return written;
}

Result<void> VectorDatabase::write_synced_files() {
    if (auto durable = vector_store_->make_durable(); !durable) return durable;
    if (auto durable = metadata_store_->make_durable(); !durable) return durable;
    if (kept_texts_) {
        if (auto durable = kept_texts_->make_durable(); !durable) return durable;
    }
    if (auto saved = index_->save(paths_.index_file); !saved) return saved;
    if (auto saved = metadata_store_->save(); !saved) return saved;
    // The lexical index is caught up with the texts on opening, so any saved one will do.
    if (kept_texts_) {
        if (auto saved = kept_texts_->save_index(); !saved) return saved;
    }
    return vector_store_->checkpoint();
}

Result<void> VectorDatabase::compact() {
    const auto guard = write_access();
    if (!guard) return std::unexpected(guard.error());
    if (kept_texts_) {
        // Compaction rewrites the text index readers use with the texts of the live records:
        // synced first, those are the texts of the synced state, which readers are then sent to.
        if (auto synced = sync_stores(); !synced) return synced;
        const MetadataStore& records = *metadata_store_;
        auto compacted = kept_texts_->compact([&](uint64_t id) { return records.contains(id); });
        // Done or not, the texts of the same records are in the files.
        publish_synced_state(true);
        if (!compacted) return compacted;
    }
    auto compacted = vector_store_->compact();
    share_vector_rows(*index_, *vector_store_);  // the graph follows the vectors that moved
    return compacted;
}

}  // namespace qlt
