// Lookups, scans, removal, statistics, sync and compaction.
#include <algorithm>
#include <mutex>
#include <set>

#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace qlt {

std::optional<Vector> VectorDatabase::get_vector(uint64_t id) const {
    if (!ready_) return std::nullopt;
    std::shared_lock guard(lock_);
    return index_->get_vector(id);
}

std::optional<Metadata> VectorDatabase::get_metadata(uint64_t id) const {
    if (!ready_) return std::nullopt;
    std::shared_lock guard(lock_);
    return metadata_store_->get(id);
}

template <typename Match>
std::vector<Metadata> VectorDatabase::find_records(Match match) const {
    std::vector<Metadata> found;
    if (!ready_) return found;
    std::shared_lock guard(lock_);
    for (const auto& [id, record] : metadata_store_->records()) {
        if (match(record)) found.push_back(record);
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
    if (!ready_) return {};
    std::shared_lock guard(lock_);
    std::set<std::string> dates;
    for (const auto& [id, record] : metadata_store_->records()) {
        if (!record.date.empty()) dates.insert(record.date);
    }
    return {dates.begin(), dates.end()};
}

uint64_t VectorDatabase::size() const {
    if (!ready_) return 0;
    std::shared_lock guard(lock_);
    return index_->size();
}

IndexStats VectorDatabase::stats() const {
    if (!ready_) return IndexStats{0, config_.dimension, 0, 0, "HNSW"};
    std::shared_lock guard(lock_);
    return index_->stats();
}

Result<void> VectorDatabase::remove(uint64_t id) {
    if (auto ready = require_ready(); !ready) return ready;
    std::unique_lock guard(lock_);
    if (auto removed = index_->remove(id); !removed) return removed;
    (void)vector_store_->remove(id);  // an id the store does not know is no error here
    metadata_store_->erase(id);
    return {};
}

uint64_t VectorDatabase::remove_by_date(const std::string& date) {
    uint64_t removed = 0;
    for (const auto& record : find_by_date(date)) {
        if (remove(record.id)) ++removed;
    }
    return removed;
}

void VectorDatabase::optimize() {
    if (!ready_) return;
    std::unique_lock guard(lock_);
}

Result<void> VectorDatabase::sync() {
    if (auto ready = require_ready(); !ready) return ready;
    std::unique_lock guard(lock_);
    // The graph and the metadata table each replace their file only once completely written.
    if (auto saved = index_->save(paths_.index_file); !saved) return saved;
    if (auto flushed = vector_store_->flush(); !flushed) return flushed;
    return metadata_store_->save();
}

Result<void> VectorDatabase::compact() {
    if (auto ready = require_ready(); !ready) return ready;
    std::unique_lock guard(lock_);
    return vector_store_->compact();
}

}  // namespace qlt
