// Plain records that cross the boundary between the database and its callers, each followed by
// its field table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "core/market_figures.hpp"
#include "core/record_fields.hpp"
#include "core/types.hpp"

namespace qlt {

struct Metadata : MarketFigures {
    uint64_t id = 0;
    DocumentType type = DocumentType::Unknown;
    std::string date;
    std::string source_file;
    std::string asset;
    std::string bias;
    std::string content_hash;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

// The names are the keys of a metadata line as well as the Python attributes.
inline constexpr std::tuple kMetadataFields{
    Field{"id", &Metadata::id},
    Field{"type", &Metadata::type},
    Field{"date", &Metadata::date},
    Field{"source_file", &Metadata::source_file},
    Field{"asset", &Metadata::asset},
    Field{"bias", &Metadata::bias},
    kMarketFigures,
    Field{"content_hash", &Metadata::content_hash, FieldAccess::Internal},
    Field{"created_at", &Metadata::created_at, FieldAccess::Internal},
    Field{"updated_at", &Metadata::updated_at, FieldAccess::Internal},
};

struct QueryOptions {
    uint64_t k = 10;
    uint64_t ef_search = 0;
    std::optional<DocumentType> type_filter;
    std::optional<std::string> date_filter;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    std::optional<std::string> asset_filter;
    std::optional<std::string> bias_filter;
    bool include_metadata = true;
    bool deduplicate_by_date = false;
};

inline constexpr std::tuple kQueryOptionsFields{
    Field{"k", &QueryOptions::k},
    Field{"ef_search", &QueryOptions::ef_search},
    Field{"type_filter", &QueryOptions::type_filter},
    Field{"date_filter", &QueryOptions::date_filter},
    Field{"date_from", &QueryOptions::date_from},
    Field{"date_to", &QueryOptions::date_to},
    Field{"asset_filter", &QueryOptions::asset_filter},
    Field{"bias_filter", &QueryOptions::bias_filter},
    Field{"include_metadata", &QueryOptions::include_metadata},
    Field{"deduplicate_by_date", &QueryOptions::deduplicate_by_date},
};

struct QueryResult {
    uint64_t id = 0;
    float distance = 0.0f;
    float score = 0.0f;
    std::optional<Metadata> metadata;
};

inline constexpr std::tuple kQueryResultFields{
    Field{"id", &QueryResult::id, FieldAccess::ReadOnly},
    Field{"distance", &QueryResult::distance, FieldAccess::ReadOnly},
    Field{"score", &QueryResult::score, FieldAccess::ReadOnly},
    Field{"metadata", &QueryResult::metadata, FieldAccess::ReadOnly},
};

struct DatabaseConfig {
    std::filesystem::path path;
    uint32_t dimension = 512;
    DistanceMetric metric = DistanceMetric::Cosine;
    uint64_t hnsw_m = 16;
    uint64_t hnsw_ef_construction = 200;
    uint64_t hnsw_ef_search = 50;
    uint64_t max_elements = 1000000;
    std::string text_model_path;   // empty: models/all-MiniLM-L6-v2.onnx
    std::string image_model_path;  // empty: models/clip-vit-b32.onnx
    std::string vocab_path;        // empty: vocab.txt beside the text model
    int32_t num_threads = 0;       // carried only
    bool memory_only = false;
    bool auto_sync = true;         // carried only
    NeighborSelection neighbor_selection = NeighborSelection::Nearest;
    bool quantized_search = false;  // walk 8-bit codes, rank the results exactly
    bool keep_text = false;         // keep each document's text and a lexical index over it
    bool read_only = false;         // open the last synced state for reading, beside a writer
};

// neighbor_selection, quantized_search, keep_text and read_only came after the first version of the record; members
// are only ever added at the end of the table, so that earlier pickles stay readable.
inline constexpr std::tuple kDatabaseConfigFields{
    Field{"path", &DatabaseConfig::path},
    Field{"dimension", &DatabaseConfig::dimension},
    Field{"metric", &DatabaseConfig::metric},
    Field{"hnsw_m", &DatabaseConfig::hnsw_m},
    Field{"hnsw_ef_construction", &DatabaseConfig::hnsw_ef_construction},
    Field{"hnsw_ef_search", &DatabaseConfig::hnsw_ef_search},
    Field{"max_elements", &DatabaseConfig::max_elements},
    Field{"text_model_path", &DatabaseConfig::text_model_path},
    Field{"image_model_path", &DatabaseConfig::image_model_path},
    Field{"vocab_path", &DatabaseConfig::vocab_path},
    Field{"num_threads", &DatabaseConfig::num_threads},
    Field{"memory_only", &DatabaseConfig::memory_only},
    Field{"auto_sync", &DatabaseConfig::auto_sync},
    Field{"neighbor_selection", &DatabaseConfig::neighbor_selection},
    Field{"quantized_search", &DatabaseConfig::quantized_search},
    Field{"keep_text", &DatabaseConfig::keep_text},
    Field{"read_only", &DatabaseConfig::read_only},
};
inline constexpr size_t kDatabaseConfigFirstVersionFields = 13;

struct IndexStats {
    uint64_t total_vectors = 0;
    uint64_t dimension = 0;
    uint64_t memory_usage_bytes = 0;
    uint64_t index_size_bytes = 0;
    std::string index_type;
};

inline constexpr std::tuple kIndexStatsFields{
    Field{"total_vectors", &IndexStats::total_vectors, FieldAccess::ReadOnly},
    Field{"dimension", &IndexStats::dimension, FieldAccess::ReadOnly},
    Field{"memory_usage_bytes", &IndexStats::memory_usage_bytes, FieldAccess::ReadOnly},
    Field{"index_size_bytes", &IndexStats::index_size_bytes, FieldAccess::ReadOnly},
    Field{"index_type", &IndexStats::index_type, FieldAccess::ReadOnly},
};

}  // namespace qlt
