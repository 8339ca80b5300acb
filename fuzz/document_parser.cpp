// Feeds a journal or report to parse_markdown: the first line is the file name, the rest the
// content. Its documented failures are the figure conversion errors; the record fields must
// equal those of parse_record_fields, and the metadata must build.
#include "fuzz_support.hpp"
#include "ingest/document_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const std::string_view input = fuzz::as_text(data, size);
    const size_t line_end = std::min(input.find('\n'), input.size());
    const std::string_view name = input.substr(0, line_end);
    const std::string_view content = input.substr(std::min(line_end + 1, input.size()));
    const auto document = parse_markdown(content, name);
    const auto parsed = parse_record_fields(std::string(content), name);
    QLT_FUZZ_CHECK(document.has_value() == parsed.has_value());
    if (document) {
        const ParsedDocument& fields = *parsed;
        QLT_FUZZ_CHECK(fields.date == document->date && fields.type == document->type &&
                       fields.bias == document->bias && fields.content == document->content);
        QLT_FUZZ_CHECK(fields.gold_price == document->gold_price && fields.gsr == document->gsr &&
                       fields.yield_10y == document->yield_10y);
        for (const std::string& section : document->sections) QLT_FUZZ_CHECK(section.starts_with("##"));
        for (const std::string& ref : document->chart_refs) QLT_FUZZ_CHECK(ref.ends_with(".png"));
        (void)build_metadata(*document, std::string(name));
    }
    return 0;
}
