#include "database/config_file.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace qlt {

std::string config_file_text(const DatabaseConfig& config) {
    nlohmann::json json;
    json["dimension"] = config.dimension;
    json["hnsw_m"] = config.hnsw_m;
    json["metric"] = static_cast<int>(config.metric);
    json["version"] = 1;
    return json.dump(2);
}

Result<DatabaseConfig> read_config_file(const std::filesystem::path& file,
                                        const std::filesystem::path& directory) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(ErrorCode::IoError, "Failed to read config file");
    const auto json = nlohmann::json::parse(std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>());
    // value() raises the reader's type error for a non-object file or a member of another type.
    DatabaseConfig config;
    config.path = directory;
    config.dimension = json.value("dimension", config.dimension);
    config.metric = static_cast<DistanceMetric>(json.value("metric", 0));
    config.hnsw_m = json.value("hnsw_m", config.hnsw_m);
    return config;
}

}  // namespace qlt
