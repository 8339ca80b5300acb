#include "storage/metadata_line.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace qlt {

namespace {

using json = nlohmann::json;

// A top-level value of the line as the parser reported it. Only scalars are kept: a key whose
// value is an object or an array holds the wrong type for every field.
struct Value {
    enum class Kind : uint8_t { Absent, Other, Signed, Unsigned, Float, String } kind = Kind::Absent;
    int64_t signed_value = 0;
    uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text;

    bool is_integer() const { return kind == Kind::Signed || kind == Kind::Unsigned; }
    bool is_number() const { return is_integer() || kind == Kind::Float; }
    double as_double() const {
        if (kind == Kind::Signed) return static_cast<double>(signed_value);
        if (kind == Kind::Unsigned) return static_cast<double>(unsigned_value);
        return float_value;
    }
};

// The members of a metadata line in table order, filled by the parser's events without
// building a document: a line is read once at every opening, so this is most of the time an
// opening takes. As in a parsed document, a key given twice keeps its last value.
class LineValues {
public:
    static constexpr size_t kCount = kFieldCount<std::remove_cvref_t<decltype(kMetadataFields)>>;

    LineValues() {
        size_t i = 0;
        for_each_field(kMetadataFields, [&](const auto& field) { names_[i++] = field.name; });
    }
    const Value& operator[](size_t i) const { return values_[i]; }
    bool read_an_object() const { return object_ && depth_ == 0; }

    // The event handlers of nlohmann::json::sax_parse.
    bool null() { return member([](Value& m) { m.kind = Value::Kind::Other; }); }
    bool boolean(bool) { return member([](Value& m) { m.kind = Value::Kind::Other; }); }
    bool number_integer(int64_t v) {
        return member([&](Value& m) { m.kind = Value::Kind::Signed, m.signed_value = v; });
    }
    bool number_unsigned(uint64_t v) {
        return member([&](Value& m) { m.kind = Value::Kind::Unsigned, m.unsigned_value = v; });
    }
    bool number_float(double v, const std::string& = {}) {
        return member([&](Value& m) { m.kind = Value::Kind::Float, m.float_value = v; });
    }
    bool string(std::string& v) {
        return member([&](Value& m) { m.kind = Value::Kind::String, m.text = std::move(v); });
    }
    bool string(std::string_view v) {
        return member([&](Value& m) { m.kind = Value::Kind::String, m.text.assign(v); });
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(size_t) {
        if (depth_ == 0) {
            object_ = true;
        } else {
            (void)member([](Value& m) { m.kind = Value::Kind::Other; });
        }
        ++depth_;
        return true;
    }
    bool key(std::string_view name) {
        if (depth_ != 1) return true;
        current_ = kCount;
        for (size_t i = 0; i < kCount; ++i) {
            if (name == names_[i]) current_ = i;
        }
        return true;
    }
    bool key(std::string& name) { return key(std::string_view(name)); }
    bool end_object() { return --depth_, true; }
    bool start_array(size_t) {
        if (!member([](Value& m) { m.kind = Value::Kind::Other; })) return false;
        ++depth_;
        return true;
    }
    bool end_array() { return --depth_, true; }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Records a value of the object's own members (deeper ones are skipped); false, which ends
    // the parse, for a value at the top: a line that is not an object describes no record.
    template <typename Set>
    bool member(Set set) {
        if (depth_ == 0) return false;
        if (depth_ == 1 && current_ < kCount) set(values_[current_]);
        return true;
    }

    std::array<std::string_view, kCount> names_{};
    std::array<Value, kCount> values_{};
    size_t current_ = kCount;
    int depth_ = 0;
    bool object_ = false;
};

// Reads a line of the form this system writes, a compact object whose members are strings of
// printable ASCII without escapes and JSON numbers, straight into `values`, an order of
// magnitude faster than the full parser. Returns false, having maybe read part of the line, for
// anything else (white space, escapes, other bytes, other values, numbers out of range), which
// the full parser then reads from the start: every line the scan accepts reads to the same
// values in both.
bool read_plain_line(std::string_view line, LineValues& values) {
    size_t at = 0;
    const auto is_digit = [&] { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
    const auto next_is = [&](char c) {
        if (at >= line.size() || line[at] != c) return false;
        ++at;
        return true;
    };
    const auto plain_string = [&](std::string_view& out) {
        if (!next_is('"')) return false;
        const size_t start = at;
        for (; at < line.size() && line[at] != '"'; ++at) {
            const auto c = static_cast<unsigned char>(line[at]);
            if (c < 0x20 || c > 0x7E || c == '\\') return false;
        }
        if (at == line.size()) return false;
        out = line.substr(start, at++ - start);
        return true;
    };
    // JSON's number grammar; integers as the full parser keeps them (unsigned when not
    // negative, signed when negative), others as the nearest double.
    const auto number = [&] {
        const size_t start = at;
        const bool negative = next_is('-');
        if (!is_digit()) return false;
        if (!next_is('0')) {
            while (is_digit()) ++at;
        } else if (is_digit()) {
            return false;
        }
        bool fraction_or_exponent = false;
        if (next_is('.')) {
            if (!is_digit()) return false;
            while (is_digit()) ++at;
            fraction_or_exponent = true;
        }
        if (next_is('e') || next_is('E')) {
            if (!next_is('+')) next_is('-');
            if (!is_digit()) return false;
            while (is_digit()) ++at;
            fraction_or_exponent = true;
        }
        const char* first = line.data() + start;
        const char* last = line.data() + at;
        if (fraction_or_exponent) {
            double value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            return error == std::errc() && end == last && values.number_float(value);
        }
        uint64_t magnitude = 0;
        const auto [end, error] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
        if (error != std::errc() || end != last) return false;
        if (!negative) return values.number_unsigned(magnitude);
        if (magnitude > uint64_t{1} << 63) return false;
        return values.number_integer(static_cast<int64_t>(0 - magnitude));
    };

    if (!next_is('{') || !values.start_object(0)) return false;
    if (!next_is('}')) {
        do {
            std::string_view text;
            if (!plain_string(text) || !values.key(text) || !next_is(':')) return false;
            if (at < line.size() && line[at] == '"') {
                if (!plain_string(text) || !values.string(text)) return false;
            } else if (!number()) {
                return false;
            }
        } while (next_is(','));
        if (!next_is('}')) return false;
    }
    return values.end_object() && at == line.size();
}

// The reader of each member type leaves `out` unchanged when the key is absent and returns
// false when the key is present with a value of the wrong type.

bool read_field(const Value& value, std::string& out) {
    if (value.kind == Value::Kind::Absent) return true;
    if (value.kind != Value::Kind::String) return false;
    out = value.text;
    return true;
}

// Ids are non-negative integers; a negative or fractional id is refused rather than wrapped.
bool read_field(const Value& value, uint64_t& out) {
    if (value.kind == Value::Kind::Absent) return true;
    if (value.kind != Value::Kind::Unsigned) return false;
    out = value.unsigned_value;
    return true;
}

bool read_field(const Value& value, int64_t& out) {
    if (value.kind == Value::Kind::Absent) return true;
    if (value.kind == Value::Kind::Unsigned) {
        if (value.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(value.unsigned_value);
        return true;
    }
    if (value.kind != Value::Kind::Signed) return false;
    out = value.signed_value;
    return true;
}

// The document type is an integer, 0 when absent, of which only the low 8 bits are kept,
// as the record stores it in 8 bits.
bool read_field(const Value& value, DocumentType& out) {
    out = static_cast<DocumentType>(0);
    if (value.kind == Value::Kind::Absent) return true;
    if (!value.is_integer()) return false;
    out = static_cast<DocumentType>(value.kind == Value::Kind::Unsigned ? static_cast<uint8_t>(value.unsigned_value)
                                                                        : static_cast<uint8_t>(value.signed_value));
    return true;
}

bool read_field(const Value& value, std::optional<float>& out) {
    if (value.kind == Value::Kind::Absent) return true;
    if (!value.is_number()) return false;
    out = static_cast<float>(value.as_double());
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
    LineValues values;
    if (!read_plain_line(line, values)) {
        values = LineValues();
        if (!json::sax_parse(line, &values) || !values.read_an_object()) return std::nullopt;
    }
    Metadata record;
    bool ok = true;
    size_t i = 0;
    for_each_field(kMetadataFields, [&](const auto& field) { ok = ok && read_field(values[i++], record.*field.member); });
    if (!ok) return std::nullopt;
    return record;
}

}  // namespace qlt
