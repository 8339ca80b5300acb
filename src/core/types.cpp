/*
 * Turns a document type into text by indexing a name table with its numeric value.
 */
#include "core/types.hpp"

#include <array>

namespace qlt {

std::string_view to_string(DocumentType type) {
    // Kept in the order of the enumerators: ThreeMonthReport is 6, so names[6] is "3m_report".
    static constexpr std::array<std::string_view, 11> names = {
        "journal",         "chart",          "catalyst_watchlist", "institutional_matrix",
        "economic_calendar", "weekly_rundown", "3m_report",          "1y_report",
        "monthly_report",  "yearly_report",  "premarket",
    };
    const auto index = static_cast<size_t>(type);
    return index < names.size() ? names[index] : "unknown";
}

}  // namespace qlt
