/*
 * Tests k1 before b and reports the first that is NaN or infinite, so when both are, the message
 * names k1 alone.
 */
#include "lexical/bm25_config.hpp"

#include <cmath>
#include <string_view>
#include <utility>

namespace qlt::hybrid {

std::optional<std::string> non_finite_parameter(const BM25Config& config) {
    for (const auto& [name, value] : {std::pair<std::string_view, float>{"k1", config.k1}, {"b", config.b}}) {
        if (!std::isfinite(value)) {
            return std::string(name) + " must be a finite number, not " + std::to_string(value);
        }
    }
    return std::nullopt;
}

}  // namespace qlt::hybrid
