#include "ingest/text_scanners.hpp"

#include <algorithm>

#include "ingest/ascii.hpp"

namespace qlt {
namespace {

constexpr size_t npos = std::string_view::npos;

// End of the run of \s bytes that starts at `from`.
size_t skip_spaces(std::string_view text, size_t from) {
    while (from < text.size() && ascii::is_space(text[from])) ++from;
    return from;
}

// First LF or CR at or after `from`, or the end of the text: where a run of "." stops.
size_t line_break_at_or_after(std::string_view text, size_t from) {
    return std::min(text.find_first_of("\r\n", from), text.size());
}

bool is_date_at(std::string_view text, size_t at) {
    static constexpr std::string_view kShape = "dddd-dd-dd";
    if (text.size() - at < kShape.size()) return false;
    for (size_t k = 0; k < kShape.size(); ++k) {
        const char c = text[at + k];
        if (kShape[k] == 'd' ? !ascii::is_digit(c) : c != kShape[k]) return false;
    }
    return true;
}

// "#\s+(.+)$" tried at a line start `hash` whose byte is '#'. The greedy "\s+" first takes the
// whole whitespace run and then gives it back one byte at a time; for each split, the greedy
// "(.+)" can end only where its run of non-break bytes ends, so "$" holds exactly when that run
// is non-empty and ends at an LF or at the end of the text.
std::optional<std::string_view> title_at(std::string_view content, size_t hash) {
    const size_t run_end = skip_spaces(content, hash + 1);
    size_t line_end = line_break_at_or_after(content, run_end);
    for (size_t start = run_end; start >= hash + 2; --start) {
        if (start == content.size()) continue;  // "(.+)" needs a byte
        if (ascii::is_line_break(content[start])) {
            line_end = start;
            continue;
        }
        if (line_end == content.size() || content[line_end] == '\n')
            return content.substr(start, line_end - start);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extract_date(std::string_view text) {
    for (size_t at = 0; at < text.size(); ++at)
        if (is_date_at(text, at)) return std::string(text.substr(at, 10));
    return std::nullopt;
}

std::optional<std::string_view> find_title(std::string_view content) {
    // A failed attempt reads at most into the line after its whitespace run, and the next
    // attempt starts on a later line, so the scan stays linear.
    for (size_t line = 0; line < content.size();) {
        if (content[line] == '#')
            if (auto title = title_at(content, line)) return title;
        const size_t lf = content.find('\n', line);
        if (lf == npos) break;
        line = lf + 1;
    }
    return std::nullopt;
}

std::vector<size_t> find_section_starts(std::string_view content) {
    std::vector<size_t> starts;
    size_t from = 0;
    for (size_t at; (at = content.find("##", from)) != npos;) {
        const size_t run_end = skip_spaces(content, at + 2);
        if (run_end == at + 2) {  // "\s+" needs a byte: "###" is retried from its second '#'
            from = at + 1;
            continue;
        }
        if (run_end < content.size()) {  // "[^\n]+" takes the rest of the line
            starts.push_back(at);
            from = std::min(content.find('\n', run_end), content.size());
            continue;
        }
        // The whitespace reaches the end of the text: "[^\n]+" can only take a trailing
        // non-LF byte given back by "\s+" (which keeps at least one). Nothing can follow.
        const std::string_view tail = content.substr(at + 3);
        if (tail.find_first_not_of('\n') != npos) starts.push_back(at);
        break;
    }
    return starts;
}

std::vector<std::string_view> find_chart_refs(std::string_view content) {
    std::vector<std::string_view> refs;
    size_t from = 0;
    size_t line_end = 0;  // end of the line holding `from`, found once per line
    for (size_t at; (at = content.find("![", from)) != npos;) {
        // Both lazy ".*?" stay on the line. The first "](" is taken; when no ".png)" follows it
        // on the line, no later "](" or later "![" on the same line can do better, so the search
        // goes on after the line break.
        if (at + 2 > line_end) line_end = line_break_at_or_after(content, at + 2);
        const std::string_view line = content.substr(0, line_end);
        const size_t target = line.find("](", at + 2);
        const size_t png = target == npos ? npos : line.find(".png)", target + 2);
        if (png == npos) {
            from = line_end + 1;
            continue;
        }
        refs.push_back(content.substr(target + 2, png + 4 - (target + 2)));
        from = png + 5;
    }
    return refs;
}

std::optional<std::string_view> find_summary(std::string_view content) {
    static constexpr std::string_view kExecutive = "Executive", kSummary = "Summary";
    for (size_t at = 0; (at = content.find("##", at)) != npos; ++at) {
        // Whitespace never begins "Executive" or "Summary", so each "\s" run is taken whole.
        size_t word = skip_spaces(content, at + 2);
        if (content.substr(word).starts_with(kExecutive)) {
            const size_t after = skip_spaces(content, word + kExecutive.size());
            if (after == word + kExecutive.size()) continue;
            word = after;
        }
        if (!content.substr(word).starts_with(kSummary)) continue;
        // "\s*\n" gives back whitespace until an LF follows it: the capture starts after the
        // last LF of the run.
        const size_t run = word + kSummary.size();
        const size_t last_lf = content.substr(run, skip_spaces(content, run) - run).rfind('\n');
        if (last_lf == npos) continue;
        const size_t begin = run + last_lf + 1;
        // The lazy capture ends at the first "\n##" at or after its start, else at the end.
        const size_t end = std::min(content.find("\n##", begin), content.size());
        return content.substr(begin, end - begin);
    }
    return std::nullopt;
}

}  // namespace qlt
