// The enumerations shared by every subsystem.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlt {

enum class DistanceMetric : uint8_t {
    Cosine = 0,
    L2 = 1,
    DotProduct = 2,
    L2Squared = 3,
};

// How the graph chooses the neighbours of a node. Nearest keeps the nearest candidates.
// Diverse keeps a candidate only when it lies closer to the node than to every neighbour kept
// before it, so links also reach out of a dense cluster instead of crowding inside it.
enum class NeighborSelection : uint8_t {
    Nearest = 0,
    Diverse = 1,
};

enum class DocumentType : uint8_t {
    Journal = 0,
    Chart = 1,
    CatalystWatchlist = 2,
    InstitutionalMatrix = 3,
    EconomicCalendar = 4,
    WeeklyRundown = 5,
    ThreeMonthReport = 6,
    OneYearReport = 7,
    MonthlyReport = 8,
    YearlyReport = 9,
    PreMarket = 10,
    Unknown = 11,
};

// Text form of a document type; 11 and every value above map to "unknown".
std::string_view to_string(DocumentType type);

}  // namespace qlt
