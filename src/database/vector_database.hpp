// VectorDatabase: one database directory with its graph index, vector file and metadata table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/vector.hpp"
#include "database/database_paths.hpp"
#include "database/store_recovery.hpp"

namespace qlt {

class HnswIndex;
class VectorStore;
class MetadataStore;
class TextEncoder;
class ImageEncoder;

class VectorDatabase {
public:
    explicit VectorDatabase(const DatabaseConfig& config);
    VectorDatabase(VectorDatabase&& other) noexcept;
    VectorDatabase& operator=(VectorDatabase&& other) noexcept;
    VectorDatabase(const VectorDatabase&) = delete;
    VectorDatabase& operator=(const VectorDatabase&) = delete;
    // Syncs a ready database, then releases its stores.
    ~VectorDatabase();

    // Creates or opens every file of the directory; refused on a database that is ready.
    Result<void> init();
    bool is_ready() const { return ready_; }
    // The live configuration: changes made through it apply from then on.
    DatabaseConfig& config() { return config_; }
    const DatabasePaths& paths() const { return paths_; }
    // What opening had to repair after an earlier process stopped between two syncs.
    const RecoveryReport& recovery() const { return recovery_; }
    // Metadata lines that could not be loaded, and records whose vector was lost; all are
    // kept in metadata.jsonl.skipped.
    uint64_t skipped_metadata_lines() const;

    // Adding and querying vectors.
    Result<uint64_t> add_vector(VectorView vector, const Metadata& metadata);
    Result<std::vector<QueryResult>> query_vector(VectorView query, const QueryOptions& options);

    // Text and image entry points; they need an embedding runtime.
    Result<uint64_t> add_text(std::string_view text, const Metadata& metadata);
    Result<uint64_t> add_text(std::string_view text, DocumentType type, const std::string& date);
    Result<uint64_t> add_image(const std::filesystem::path& image, const Metadata& metadata);
    Result<uint64_t> add_image(const std::filesystem::path& image);
    Result<std::vector<QueryResult>> query_text(std::string_view query, const QueryOptions& options);
    Result<std::vector<QueryResult>> query_image(const std::filesystem::path& image,
                                                 const QueryOptions& options);

    // Lookups. On a database that is not ready they find nothing.
    std::optional<Vector> get_vector(uint64_t id) const;
    std::optional<Metadata> get_metadata(uint64_t id) const;
    std::vector<Metadata> find_by_date(const std::string& date) const;
    std::vector<Metadata> find_by_type(DocumentType type) const;
    std::vector<Metadata> find_by_asset(const std::string& asset) const;
    uint64_t count_by_type(DocumentType type) const;
    std::vector<std::string> all_dates() const;
    uint64_t size() const;
    IndexStats stats() const;

    // Removal and maintenance.
    Result<void> remove(uint64_t id);
    uint64_t remove_by_date(const std::string& date);
    void optimize();
    Result<void> sync();
    Result<void> compact();
    Result<void> export_training_data(const std::filesystem::path& output_path) const;

private:
    Result<void> require_ready() const;
    void release_stores();
    template <typename Match>
    std::vector<Metadata> find_records(Match match) const;

    DatabaseConfig config_;
    DatabasePaths paths_;
    std::unique_ptr<HnswIndex> index_;
    std::unique_ptr<VectorStore> vector_store_;
    std::unique_ptr<MetadataStore> metadata_store_;
    std::unique_ptr<TextEncoder> text_encoder_;
    std::unique_ptr<ImageEncoder> image_encoder_;
    RecoveryReport recovery_;
    uint64_t next_id_ = 1;
    bool ready_ = false;
    mutable std::shared_mutex lock_;
};

Result<VectorDatabase> create_ostrand_db(const std::filesystem::path& path);
Result<VectorDatabase> open_database(const std::filesystem::path& path);

inline constexpr std::string_view kNotInitialized = "Database not initialized";

}  // namespace qlt
