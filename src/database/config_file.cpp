#include "database/config_file.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlt {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one.
size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The reader's description quotes the bytes it read last. Bytes that are not UTF-8 would make
// the whole message unreadable to Python, so each is replaced by U+FFFD.
std::string readable_description(std::string_view what) {
    std::string readable;
    while (!what.empty()) {
        const size_t length = utf8_sequence_length(what);
        if (length == 0) {
            readable += "\xEF\xBF\xBD";
            what.remove_prefix(1);
        } else {
            readable += what.substr(0, length);
            what.remove_prefix(length);
        }
    }
    return readable;
}

nlohmann::json parse_config(std::istream& in) {
    try {
        return nlohmann::json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const nlohmann::json::parse_error& error) {
        std::string readable = readable_description(error.what());
        if (readable == error.what()) throw;
        throw std::runtime_error(std::move(readable));
    }
}

constexpr std::string_view kNeighborSelectionKey = "neighbor_selection";
constexpr std::string_view kQuantizedSearchKey = "quantized_search";

Result<NeighborSelection> neighbor_selection_from(const nlohmann::json& json) {
    const auto member = json.find(kNeighborSelectionKey);
    if (member == json.end()) return NeighborSelection::Nearest;
    if (*member == "nearest") return NeighborSelection::Nearest;
    if (*member == "diverse") return NeighborSelection::Diverse;
    return fail(ErrorCode::InvalidFormat,
                "Unknown neighbor_selection in config file: " +
                    member->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                    " (expected \"nearest\" or \"diverse\")");
}

}  // namespace

std::string config_file_text(const DatabaseConfig& config) {
    nlohmann::json json;
    json["dimension"] = config.dimension;
    json["hnsw_m"] = config.hnsw_m;
    json["metric"] = static_cast<int>(config.metric);
    if (config.neighbor_selection == NeighborSelection::Diverse) json[kNeighborSelectionKey] = "diverse";
    if (config.quantized_search) json[kQuantizedSearchKey] = true;
    json["version"] = 1;
    return json.dump(2);
}

Result<DatabaseConfig> read_config_file(const std::filesystem::path& file,
                                        const std::filesystem::path& directory) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(ErrorCode::IoError, "Failed to read config file");
    const auto json = parse_config(in);
    // value() raises the reader's type error for a non-object file or a member of another type.
    DatabaseConfig config;
    config.path = directory;
    config.dimension = json.value("dimension", config.dimension);
    config.metric = static_cast<DistanceMetric>(json.value("metric", 0));
    config.hnsw_m = json.value("hnsw_m", config.hnsw_m);
    const auto selection = neighbor_selection_from(json);
    if (!selection) return std::unexpected(selection.error());
    config.neighbor_selection = *selection;
    config.quantized_search = json.value(kQuantizedSearchKey, false);
    return config;
}

}  // namespace qlt
