// Plain records that cross the boundary between the database and its callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/types.hpp"

namespace qlt {

struct Metadata {
    uint64_t id = 0;
    DocumentType type = DocumentType::Unknown;
    std::string date;
    std::string source_file;
    std::string asset;
    std::string bias;
    std::optional<float> gold_price;
    std::optional<float> silver_price;
    std::optional<float> gsr;
    std::optional<float> dxy;
    std::optional<float> vix;
    std::optional<float> yield_10y;
    std::string content_hash;
    int64_t created_at = 0;
    int64_t updated_at = 0;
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

struct QueryResult {
    uint64_t id = 0;
    float distance = 0.0f;
    float score = 0.0f;
    std::optional<Metadata> metadata;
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
};

struct IndexStats {
    uint64_t total_vectors = 0;
    uint64_t dimension = 0;
    uint64_t memory_usage_bytes = 0;
    uint64_t index_size_bytes = 0;
    std::string index_type;
};

}  // namespace qlt
