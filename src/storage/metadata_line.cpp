#include "storage/metadata_line.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace qlt {

namespace {

using json = nlohmann::json;

// The market figures with their keys, shared by the writer and the reader.
struct FigureField {
    const char* key;
    std::optional<float> Metadata::*member;
};

constexpr FigureField kFigures[] = {
    {"gold_price", &Metadata::gold_price}, {"silver_price", &Metadata::silver_price},
    {"gsr", &Metadata::gsr},               {"dxy", &Metadata::dxy},
    {"vix", &Metadata::vix},               {"yield_10y", &Metadata::yield_10y},
};

// Each reader leaves `out` unchanged when the key is absent and returns false when the
// key is present with a value of the wrong type.

bool read_string(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Ids are non-negative integers; a negative or fractional id is refused rather than wrapped.
bool read_unsigned(const json& object, const char* key, uint64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

bool read_signed(const json& object, const char* key, int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(value);
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
}

// The document type is an integer, 0 when absent, of which only the low 8 bits are kept,
// as the record stores it in 8 bits.
bool read_type(const json& object, DocumentType& out) {
    out = static_cast<DocumentType>(0);
    const auto it = object.find("type");
    if (it == object.end()) return true;
    if (!it->is_number_integer()) return false;
    out = static_cast<DocumentType>(it->get<uint8_t>());
    return true;
}

bool read_figure(const json& object, const char* key, std::optional<float>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number()) return false;
    out = static_cast<float>(it->get<double>());
    return true;
}

}  // namespace

std::string format_metadata_line(const Metadata& record) {
    json object = json::object();  // keys kept in ascending order
    object["id"] = record.id;
    object["type"] = static_cast<uint8_t>(record.type);
    object["date"] = record.date;
    object["source_file"] = record.source_file;
    object["asset"] = record.asset;
    object["bias"] = record.bias;
    // JSON has no form for NaN or infinity (it would be written as null, and a null figure
    // makes the whole line unreadable), so such a figure is stored as absent.
    for (const FigureField& figure : kFigures) {
        const std::optional<float>& value = record.*figure.member;
        if (value && std::isfinite(*value)) object[figure.key] = static_cast<double>(*value);
    }
    object["content_hash"] = record.content_hash;
    object["created_at"] = record.created_at;
    object["updated_at"] = record.updated_at;
    return object.dump();
}

std::optional<Metadata> parse_metadata_line(std::string_view line) {
    const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) return std::nullopt;
    Metadata record;
    bool ok = read_unsigned(object, "id", record.id) && read_type(object, record.type) &&
              read_string(object, "date", record.date) &&
              read_string(object, "source_file", record.source_file) &&
              read_string(object, "asset", record.asset) && read_string(object, "bias", record.bias);
    for (const FigureField& figure : kFigures) {
        ok = ok && read_figure(object, figure.key, record.*figure.member);
    }
    ok = ok && read_string(object, "content_hash", record.content_hash) &&
         read_signed(object, "created_at", record.created_at) &&
         read_signed(object, "updated_at", record.updated_at);
    if (!ok) return std::nullopt;
    return record;
}

}  // namespace qlt
