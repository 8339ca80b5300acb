#include "database/config_file.hpp"

#include <fstream>
#include <iterator>
#include <limits>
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


// A numeric setting as the JSON reader converts it (a fraction cut off, an integer of another
// width wrapped), or `absent`. A floating-point value outside the setting's range has no such
// conversion (the reader's cast would be undefined) and fails with InvalidFormat. value()
// raises the reader's type error for a non-object file or a member that is not a number.
template <typename T>
Result<T> numeric_setting(const nlohmann::json& json, const char* key, T absent) {
    if (json.is_object()) {
        const auto member = json.find(key);
        if (member != json.end() && member->is_number_float()) {
            const double value = member->get<double>();
            constexpr double kLowest = static_cast<double>(std::numeric_limits<T>::min());
            constexpr double kHighest = static_cast<double>(std::numeric_limits<T>::max());
            // Cutting off the fraction keeps exactly the values above lowest - 1 and below
            // highest + 1 (both exact in a double for the settings' types).
            if (!(value > kLowest - 1.0 && value < kHighest + 1.0)) {
                return fail(ErrorCode::InvalidFormat,
                            std::string("Out-of-range ") + key + " in config file: " + member->dump() +
                                " (expected a number from " + std::to_string(std::numeric_limits<T>::min()) +
                                " to " + std::to_string(std::numeric_limits<T>::max()) + ")");
            }
        }
    }
    return json.value(key, absent);
}

constexpr std::string_view kNeighborSelectionKey = "neighbor_selection";
constexpr std::string_view kQuantizedSearchKey = "quantized_search";
constexpr std::string_view kKeepTextKey = "keep_text";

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
    if (config.keep_text) json[kKeepTextKey] = true;
    json["version"] = 1;
    return json.dump(2);
}

namespace {

// value() raises the reader's type error for a non-object file or a member of another type.
Result<DatabaseConfig> settings_from(const nlohmann::json& json, const std::filesystem::path& directory) {
    DatabaseConfig config;
    config.path = directory;
    const auto dimension = numeric_setting(json, "dimension", config.dimension);
    if (!dimension) return std::unexpected(dimension.error());
    config.dimension = *dimension;
    const auto metric = numeric_setting(json, "metric", 0);
    if (!metric) return std::unexpected(metric.error());
    config.metric = static_cast<DistanceMetric>(*metric);
    const auto hnsw_m = numeric_setting(json, "hnsw_m", config.hnsw_m);
    if (!hnsw_m) return std::unexpected(hnsw_m.error());
    config.hnsw_m = *hnsw_m;
    const auto selection = neighbor_selection_from(json);
    if (!selection) return std::unexpected(selection.error());
    config.neighbor_selection = *selection;
    config.quantized_search = json.value(kQuantizedSearchKey, false);
    config.keep_text = json.value(kKeepTextKey, false);
    return config;
}

}  // namespace

Result<DatabaseConfig> read_config_file(const std::filesystem::path& file,
                                        const std::filesystem::path& directory) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(ErrorCode::IoError, "Failed to read config file");
    // The JSON reader throws for a malformed file and for a member of another type; its
    // description becomes the error's message.
    try {
        const auto json = nlohmann::json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return settings_from(json, directory);
    } catch (const nlohmann::json::exception& error) {
        return fail(ErrorCode::InvalidFormat, readable_description(error.what()));
    }
}

}  // namespace qlt
