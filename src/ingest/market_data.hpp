// Market figures and bias read from the head of an analysis document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/market_figures.hpp"

namespace qlt {

struct MarketData : MarketFigures {
    std::optional<std::string> bias;  // "BULLISH", "BEARISH" or "NEUTRAL"
};

// Each figure comes from the first "<label>[:\s]*<value>" in the text, label and notation of the
// value as its row of kMarketFigures gives them, and only from that one, even when it holds no
// readable number. The labels are searched in the order of the rows' search ranks, and the
// first capture that is not a figure fails the whole text: without a readable number with
// InvalidDocument "invalid stof argument" (Failure::BadArgument), outside the float range with
// InvalidDocument "stof argument out of range" (Failure::OutOfRange).
Result<MarketData> extract_market_data(std::string_view text);

}  // namespace qlt
