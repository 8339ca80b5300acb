/*
 * Parsing has two layers: parse_record_fields takes over the text and fills what a stored record
 * needs, while parse_markdown runs it on a copy and then scans the caller's view for the
 * document's structure. A figure that cannot be converted ends both early with that error.
 * build_metadata accepts the result of either, since it reads only fields the first layer sets.
 */
#include "ingest/document_parser.hpp"

#include "core/clock.hpp"
#include "ingest/sha256.hpp"

namespace qlt {
namespace {

constexpr size_t kMarketDataHeadBytes = 1000;

// Trims space, LF, CR and TAB (not VT or FF) from both ends.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \n\r\t";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    // A non-blank byte exists here, so the backward search succeeds; " ab\n" gives first 1, last
    // 2, length 2.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

Result<ParsedDocument> parse_record_fields(std::string content, std::string_view file_name) {
    ParsedDocument document;
    document.content = std::move(content);
    // Taken after the move, so the view points into the document's own text.
    const std::string_view text = document.content;
    if (auto date = extract_date(file_name)) document.date = std::move(*date);
    document.type = classify_document(file_name, text);

    // A number that crosses the limit is cut there, and only its leading digits are read.
    auto market = extract_market_data(text.substr(0, kMarketDataHeadBytes));
    if (!market) return std::unexpected(std::move(market.error()));
    static_cast<MarketFigures&>(document) = *market;
    if (market->bias) document.bias = std::move(*market->bias);
    return document;
}

Result<ParsedDocument> parse_markdown(std::string_view content, std::string_view file_name) {
    auto parsed = parse_record_fields(std::string(content), file_name);
    if (!parsed) return parsed;
    ParsedDocument& document = *parsed;
    if (auto title = find_title(content)) document.title = *title;
    const std::vector<size_t> starts = find_section_starts(content);
    document.sections.reserve(starts.size());
    for (size_t k = 0; k < starts.size(); ++k) {
        // Starts 10 and 40 in 100 bytes give sections [10, 40) and [40, 100); text before the
        // first start is in none.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : content.size();
        document.sections.emplace_back(content.substr(starts[k], end - starts[k]));
    }
    for (std::string_view ref : find_chart_refs(content)) document.chart_refs.emplace_back(ref);
    if (auto summary = find_summary(content)) document.summary = trim(*summary);
    return parsed;
}

Metadata build_metadata(const ParsedDocument& document, const std::filesystem::path& path) {
    Metadata metadata;
    metadata.type = document.type;
    metadata.date = document.date;
    metadata.bias = document.bias;
    metadata.source_file = path.string();
    static_cast<MarketFigures&>(metadata) = document;
    metadata.content_hash = sha256_hex(document.content);
    metadata.created_at = now_ms();
    metadata.updated_at = metadata.created_at;
    return metadata;
}

}  // namespace qlt
