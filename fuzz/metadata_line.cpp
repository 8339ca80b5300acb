// Feeds one line of metadata.jsonl to parse_metadata_line. A line that reads must write back
// (unless a string is not UTF-8, which the writer refuses with its documented type_error),
// and the written line must read back to a record that writes the same line again.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "storage/metadata_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto record = parse_metadata_line(fuzz::as_text(data, size));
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
