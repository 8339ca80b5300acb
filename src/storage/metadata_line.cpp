#include "storage/metadata_line.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace qlt {

namespace {

using json = nlohmann::json;

// The reader of each member type leaves `out` unchanged when the key is absent and returns
// false when the key is present with a value of the wrong type.

bool read_field(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Ids are non-negative integers; a negative or fractional id is refused rather than wrapped.
bool read_field(const json& object, const char* key, uint64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

bool read_field(const json& object, const char* key, int64_t& out) {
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
bool read_field(const json& object, const char* key, DocumentType& out) {
    out = static_cast<DocumentType>(0);
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number_integer()) return false;
    out = static_cast<DocumentType>(it->get<uint8_t>());
    return true;
}

bool read_field(const json& object, const char* key, std::optional<float>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number()) return false;
    out = static_cast<float>(it->get<double>());
    return true;
}

void put_field(json& object, const char* key, const std::string& value) { object[key] = value; }
void put_field(json& object, const char* key, uint64_t value) { object[key] = value; }
void put_field(json& object, const char* key, int64_t value) { object[key] = value; }
void put_field(json& object, const char* key, DocumentType value) { object[key] = static_cast<uint8_t>(value); }

// JSON has no form for NaN or infinity (it would be written as null, and a null figure makes
// the whole line unreadable), so such a figure is stored as absent.
void put_field(json& object, const char* key, const std::optional<float>& value) {
    if (value && std::isfinite(*value)) object[key] = static_cast<double>(*value);
}

}  // namespace

std::string format_metadata_line(const Metadata& record) {
    json object = json::object();  // keys kept in ascending order
    for_each_field(kMetadataFields, [&](const auto& field) { put_field(object, field.name, record.*field.member); });
    return object.dump();
}

std::optional<Metadata> parse_metadata_line(std::string_view line) {
    const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) return std::nullopt;
    Metadata record;
    bool ok = true;
    for_each_field(kMetadataFields, [&](const auto& field) {
        ok = ok && read_field(object, field.name, record.*field.member);
    });
    if (!ok) return std::nullopt;
    return record;
}

}  // namespace qlt
