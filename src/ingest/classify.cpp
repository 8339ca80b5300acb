#include "ingest/classify.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ingest/ascii.hpp"

namespace qlt {
namespace {

using Rule = std::pair<std::string_view, DocumentType>;

// Tested in this order against the lower-cased file name; the first word contained wins.
constexpr std::array kNameRules{
    Rule{"journal", DocumentType::Journal},
    Rule{"catalyst", DocumentType::CatalystWatchlist},
    Rule{"inst_matrix", DocumentType::InstitutionalMatrix},
    Rule{"institutional", DocumentType::InstitutionalMatrix},
    Rule{"economic_calendar", DocumentType::EconomicCalendar},
    Rule{"calendar", DocumentType::EconomicCalendar},
    Rule{"weekly", DocumentType::WeeklyRundown},
    Rule{"3m", DocumentType::ThreeMonthReport},
    Rule{"three_month", DocumentType::ThreeMonthReport},
    Rule{"1y", DocumentType::OneYearReport},
    Rule{"one_year", DocumentType::OneYearReport},
    Rule{"monthly_yearly", DocumentType::MonthlyReport},
    Rule{"premarket", DocumentType::PreMarket},
    Rule{"pre_market", DocumentType::PreMarket},
};

// Tested in this order against the lower-cased head of the content.
constexpr std::array kContentRules{
    Rule{"catalyst watchlist", DocumentType::CatalystWatchlist},
    Rule{"institutional scenario", DocumentType::InstitutionalMatrix},
    Rule{"economic calendar", DocumentType::EconomicCalendar},
};

constexpr size_t kContentHeadBytes = 500;

template <size_t N>
std::optional<DocumentType> first_contained(const std::array<Rule, N>& rules, std::string_view text) {
    for (const auto& [word, type] : rules)
        if (text.find(word) != std::string_view::npos) return type;
    return std::nullopt;
}

}  // namespace

DocumentType classify_document(std::string_view file_name, std::string_view content) {
    const std::string name = ascii::to_lower(file_name);
    if (auto type = first_contained(kNameRules, name)) return *type;
    // Images count as charts only after every name word: "gold_3m.png" is a 3-month report.
    if (name.ends_with(".png") || name.ends_with(".jpg")) return DocumentType::Chart;
    const std::string head = ascii::to_lower(content.substr(0, kContentHeadBytes));
    return first_contained(kContentRules, head).value_or(DocumentType::Unknown);
}

}  // namespace qlt
