// The six market figures that a record, a parsed document and the figures read from a journal
// carry, and the one table that names them. Metadata lines, the training export, the journal
// reader, the Python attributes, the pickle state and the command line all walk this table, so
// a figure is added or renamed here and nowhere else (apart from the hand-written type stub,
// which a test compares with the module).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/record_fields.hpp"

namespace qlt {

// Inherited by every record that carries the figures, so that each has them as plain members
// (`record.gold_price`) and one assignment copies all six between records.
struct MarketFigures {
    std::optional<float> gold_price;
    std::optional<float> silver_price;
    std::optional<float> gsr;  // gold/silver ratio
    std::optional<float> dxy;  // US dollar index
    std::optional<float> vix;
    std::optional<float> yield_10y;  // percent
};

enum class LabelCase : uint8_t { Sensitive, Insensitive };

// How a journal writes a figure after its label and any run of ':' and blanks.
enum class FigureNotation : uint8_t {
    Price,    // "$2,345.60": an optional '$', digits and commas, an optional fraction
    Number,   // "104.25": digits and dots
    Percent,  // "4.25%": digits and dots, then '%'
};

struct JournalLabel {
    std::string_view text;
    LabelCase label_case;
    FigureNotation notation;
    // A journal is searched for the labels in ascending rank. Only the first failing
    // conversion is reported, so the rank decides which error a journal with two unreadable
    // figures gets.
    uint8_t search_rank;
};

// A figure's key (in metadata lines, exports and Python) and member, and its journal label.
struct MarketFigure : Field<MarketFigures, std::optional<float>> {
    JournalLabel journal;
};

// In record order, which is the figures' order in a pickled Metadata.
inline constexpr std::array<MarketFigure, 6> kMarketFigures{{
    {{"gold_price", &MarketFigures::gold_price}, {"gold", LabelCase::Insensitive, FigureNotation::Price, 0}},
    {{"silver_price", &MarketFigures::silver_price}, {"silver", LabelCase::Insensitive, FigureNotation::Price, 1}},
    {{"gsr", &MarketFigures::gsr}, {"GSR", LabelCase::Sensitive, FigureNotation::Number, 5}},
    {{"dxy", &MarketFigures::dxy}, {"DXY", LabelCase::Sensitive, FigureNotation::Number, 2}},
    {{"vix", &MarketFigures::vix}, {"VIX", LabelCase::Sensitive, FigureNotation::Number, 3}},
    {{"yield_10y", &MarketFigures::yield_10y}, {"10Y", LabelCase::Sensitive, FigureNotation::Percent, 4}},
}};

// Every member of MarketFigures has exactly one row, and the search ranks are 0..5 once each.
consteval bool market_figure_table_is_complete() {
    if (sizeof(MarketFigures) != kMarketFigures.size() * sizeof(std::optional<float>)) return false;
    for (size_t i = 0; i < kMarketFigures.size(); ++i) {
        if (kMarketFigures[i].journal.search_rank >= kMarketFigures.size()) return false;
        for (size_t j = 0; j < i; ++j) {
            if (kMarketFigures[i].member == kMarketFigures[j].member) return false;
            if (kMarketFigures[i].journal.search_rank == kMarketFigures[j].journal.search_rank) return false;
        }
    }
    return true;
}
static_assert(market_figure_table_is_complete());

}  // namespace qlt
