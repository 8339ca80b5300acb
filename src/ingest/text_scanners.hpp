// Hand-written scanners for the fixed text patterns of the ingest. Each one gives exactly the
// result of its regular expression under these rules: "^" and "$" match at the text's ends and
// next to every LF, "." matches any byte but LF and CR, \s \d \w are ASCII classes, the leftmost
// match wins and quantifiers are greedy unless lazy. Every scanner runs in time linear in the
// text and in constant stack, whatever the input, so no document can exhaust a matching engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlt {

// Group 1 of the first "(\d{4}-\d{2}-\d{2})"; the digits are not checked as a calendar date.
std::optional<std::string> extract_date(std::string_view text);

// Group 1 of the first "^#\s+(.+)$". "\s+" may run over line ends, so a lone "#" line takes the
// next non-blank line.
std::optional<std::string_view> find_title(std::string_view content);

// Start offsets of the successive matches of "##\s+[^\n]+", each search resuming at the end of
// the previous match.
std::vector<size_t> find_section_starts(std::string_view content);

// Group 1 of every successive match of "!\[.*?\]\((.*?\.png)\)".
std::vector<std::string_view> find_chart_refs(std::string_view content);

// Group 1, untrimmed, of the first match of "##\s*(?:Executive\s+)?Summary\s*\n([\s\S]*?)"
// whose capture ends right before "\n##" or at the end of the content.
std::optional<std::string_view> find_summary(std::string_view content);

}  // namespace qlt
