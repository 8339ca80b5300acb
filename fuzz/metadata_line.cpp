// Feeds one line of metadata.jsonl to parse_metadata_line. A line that reads must write back
// (unless a string is not UTF-8, which the writer refuses with its documented type_error),
// and the written line must read back to a record that writes the same line again. A line in
// the writer's own form is read by a quick scan; the same line with a space after its opening
// brace goes to the full JSON parser, and both must read alike.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "storage/metadata_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const std::string_view text = fuzz::as_text(data, size);
    const auto record = parse_metadata_line(text);
    if (text.starts_with('{')) {
        const auto spaced = parse_metadata_line("{ " + std::string(text.substr(1)));
        QLT_FUZZ_CHECK(record.has_value() == spaced.has_value());
        if (record) {
            for_each_field(kMetadataFields, [&](const auto& field) {
                QLT_FUZZ_CHECK((*record).*field.member == (*spaced).*field.member);
            });
        }
    }
    if (!record) return 0;
    std::string line;
    try {
        line = format_metadata_line(*record);
    } catch (const nlohmann::json::type_error& error) {
        QLT_FUZZ_CHECK(error.id == 316);
        return 0;
    }
    const auto again = parse_metadata_line(line);
    QLT_FUZZ_CHECK(again && format_metadata_line(*again) == line);
    return 0;
}
