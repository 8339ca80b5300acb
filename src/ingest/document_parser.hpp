// Turns a markdown document of the analysis pipeline into a ParsedDocument, and that into the
// Metadata stored with its vector. Stateless; safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/types.hpp"
#include "ingest/classify.hpp"
#include "ingest/market_data.hpp"
#include "ingest/text_scanners.hpp"

namespace qlt {

// A markdown table; carried in ParsedDocument but never filled.
struct MarkdownTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The market figures are inherited members (document.gold_price and the rest).
struct ParsedDocument : MarketFigures {
    std::string title;    // text of the first level-1 heading
    std::string date;     // first YYYY-MM-DD of the file name
    DocumentType type = DocumentType::Unknown;
    std::string bias;
    std::string content;  // the whole text, unchanged
    std::string summary;  // trimmed body of the summary section
    std::vector<std::string> sections;    // one per "## " heading, heading included
    std::vector<std::string> chart_refs;  // ".png" targets of image links
    std::vector<MarkdownTable> tables;    // always empty
};

// Fails only with the figure conversion errors of extract_market_data, which reads only the
// first 1000 bytes of the content. The date comes from the file name only.
Result<ParsedDocument> parse_markdown(std::string_view content, std::string_view file_name);

// The part of parse_markdown that a stored record needs: date, type, bias and figures, with the
// content moved in. Title, summary, sections and chart references stay empty, so a document
// costs little memory beyond its own text, however many headings or links it holds.
Result<ParsedDocument> parse_record_fields(std::string content, std::string_view file_name);

// Type, date, bias and figures from the document, source_file from the path, content_hash
// from the content, created_at and updated_at set to now (ms since the Unix epoch).
Metadata build_metadata(const ParsedDocument& document, const std::filesystem::path& path);

}  // namespace qlt
