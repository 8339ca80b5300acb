#include "ingest/market_data.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "ingest/ascii.hpp"

namespace qlt {
namespace {

constexpr size_t npos = std::string_view::npos;

bool label_at(std::string_view text, size_t at, std::string_view label, LabelCase mode) {
    if (text.size() - at < label.size()) return false;
    for (size_t k = 0; k < label.size(); ++k) {
        const char c = mode == LabelCase::Insensitive ? ascii::to_lower(text[at + k]) : text[at + k];
        if (c != label[k]) return false;
    }
    return true;
}

size_t skip_while(std::string_view text, size_t from, bool (*in_class)(char)) {
    while (from < text.size() && in_class(text[from])) ++from;
    return from;
}

bool is_label_gap(char c) { return c == ':' || ascii::is_space(c); }
bool is_digit_or_comma(char c) { return ascii::is_digit(c) || c == ','; }
bool is_digit_or_dot(char c) { return ascii::is_digit(c) || c == '.'; }

// A value scanner reads the part of a pattern after "[:\s]*", starting at `at`, and returns the
// capture or nothing. None of them begins with ':' or whitespace, so "[:\s]*" never gives
// anything back; and a failed scan never runs past the end of a later label, so a search
// stays linear.
using ValueScanner = std::optional<std::string_view> (*)(std::string_view text, size_t at);

// "\$?([\d,]+\.?\d*)"
std::optional<std::string_view> price(std::string_view text, size_t at) {
    const size_t begin = at < text.size() && text[at] == '$' ? at + 1 : at;
    size_t end = skip_while(text, begin, is_digit_or_comma);
    if (end == begin) return std::nullopt;
    if (end < text.size() && text[end] == '.') end = skip_while(text, end + 1, ascii::is_digit);
    return text.substr(begin, end - begin);
}

// "([\d.]+)"
std::optional<std::string_view> number(std::string_view text, size_t at) {
    const size_t end = skip_while(text, at, is_digit_or_dot);
    if (end == at) return std::nullopt;
    return text.substr(at, end - at);
}

// "([\d.]+)%": giving back digits or dots never puts a '%' after the capture.
std::optional<std::string_view> percent(std::string_view text, size_t at) {
    auto value = number(text, at);
    if (!value || at + value->size() >= text.size() || text[at + value->size()] != '%')
        return std::nullopt;
    return value;
}

// "(\w+)"
std::optional<std::string_view> word(std::string_view text, size_t at) {
    const size_t end = skip_while(text, at, ascii::is_word);
    if (end == at) return std::nullopt;
    return text.substr(at, end - at);
}

// Group 1 of the leftmost match of "<label>[:\s]*<value>".
std::optional<std::string_view> find_labeled(std::string_view text, std::string_view label,
                                             LabelCase mode, ValueScanner value) {
    for (size_t at = 0; at < text.size(); ++at)
        if (label_at(text, at, label, mode))
            if (auto capture = value(text, skip_while(text, at + label.size(), is_label_gap)))
                return capture;
    return std::nullopt;
}

// Reads a float from the start of `digits` ("." as decimal point, whatever the locale) and
// ignores what follows the longest readable prefix, as std::stof does, including its range
// rule: a nonzero value too small for a normal float is out of range as well.
Result<float> to_float(std::string_view digits) {
    float value = 0.0f;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::invalid_argument) {
        return fail(ErrorCode::InvalidDocument, "invalid stof argument", Failure::BadArgument);
    }
    if (error == std::errc::result_out_of_range ||
        (value != 0.0f && std::fabs(value) < std::numeric_limits<float>::min()))
        return fail(ErrorCode::InvalidDocument, "stof argument out of range", Failure::OutOfRange);
    return value;
}

std::string without_commas(std::string_view text) {
    std::string kept;
    for (char c : text)
        if (c != ',') kept += c;
    return kept;
}

ValueScanner scanner_for(FigureNotation notation) {
    switch (notation) {
        case FigureNotation::Price: return price;
        case FigureNotation::Number: return number;
        case FigureNotation::Percent: return percent;
    }
    return number;
}

// The table's rows in the order their labels are searched.
constexpr std::array<const MarketFigure*, kMarketFigures.size()> kJournalSearchOrder = [] {
    std::array<const MarketFigure*, kMarketFigures.size()> order{};
    for (const MarketFigure& figure : kMarketFigures) order[figure.journal.search_rank] = &figure;
    return order;
}();

Result<std::optional<float>> figure(std::string_view text, const JournalLabel& label) {
    const auto capture = find_labeled(text, label.text, label.label_case, scanner_for(label.notation));
    if (!capture) return std::nullopt;
    // Only prices can hold commas; the other captures pass through unchanged.
    return to_float(without_commas(*capture));
}

std::optional<std::string> bias(std::string_view text) {
    const auto capture = find_labeled(text, "bias", LabelCase::Insensitive, word);
    if (!capture) return std::nullopt;
    std::string upper = ascii::to_upper(*capture);
    if (upper != "BULLISH" && upper != "BEARISH" && upper != "NEUTRAL") return std::nullopt;
    return upper;
}

}  // namespace

Result<MarketData> extract_market_data(std::string_view text) {
    MarketData data;
    for (const MarketFigure* row : kJournalSearchOrder) {
        auto value = figure(text, row->journal);
        if (!value) return std::unexpected(std::move(value.error()));
        data.*row->member = *value;
    }
    data.bias = bias(text);
    return data;
}

}  // namespace qlt
