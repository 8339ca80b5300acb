// The one-line JSON form of a Metadata record in metadata.jsonl: a compact object with
// keys in ascending order, the six market figures present only when set and finite.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace qlt {

// The record's line, without the line end. Throws nlohmann::json::type_error (316) when a
// string is not valid UTF-8; nothing is written anywhere by this function.
std::string format_metadata_line(const Metadata& record);

// The record a line describes, or nothing when the line is not a JSON object or a present
// key holds a value of the wrong type. Absent keys take the record's defaults.
std::optional<Metadata> parse_metadata_line(std::string_view line);

}  // namespace qlt
