// Market figures and bias read from the head of an analysis document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/market_figures.hpp"

namespace qlt {

struct MarketData : MarketFigures {
    std::optional<std::string> bias;  // "BULLISH", "BEARISH" or "NEUTRAL"
};

// Each figure comes from the first "<label>[:\s]*<value>" in the text, label and notation of the
// value as its row of kMarketFigures gives them, and only from that one, even when it holds no
// readable number. The labels are searched in the order of the rows' search ranks. A capture
// without a readable number throws std::invalid_argument("invalid stof argument"); one outside
// the float range throws std::out_of_range("stof argument out of range").
MarketData extract_market_data(std::string_view text);

}  // namespace qlt
