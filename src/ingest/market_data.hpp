// Market figures and bias read from the head of an analysis document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlt {

struct MarketData {
    std::optional<float> gold_price;
    std::optional<float> silver_price;
    std::optional<float> dxy;
    std::optional<float> vix;
    std::optional<float> yield_10y;
    std::optional<float> gsr;
    std::optional<std::string> bias;  // "BULLISH", "BEARISH" or "NEUTRAL"
};

// Each figure comes from the first "<label>[:\s]*<number>" in the text and only from that one,
// even when it holds no readable number. A capture without a readable number throws
// std::invalid_argument("invalid stof argument"); one outside the float range throws
// std::out_of_range("stof argument out of range").
MarketData extract_market_data(std::string_view text);

}  // namespace qlt
