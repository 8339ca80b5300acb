#include "core/repr.hpp"

#include <cstdio>

namespace qlt {

std::string repr(const Metadata& metadata) {
    return "<Metadata id=" + std::to_string(metadata.id) + " type=" +
           std::string(to_string(metadata.type)) + " date='" + metadata.date + "'>";
}

std::string repr(const QueryResult& result) {
    // "%f" of a double can need up to 39 integer digits plus 7 for the fraction and sign.
    char score[64];
    std::snprintf(score, sizeof score, "%f", static_cast<double>(result.score));
    return "<QueryResult id=" + std::to_string(result.id) + " score=" + score + ">";
}

std::string repr(const IndexStats& stats) {
    return "<IndexStats vectors=" + std::to_string(stats.total_vectors) +
           " dim=" + std::to_string(stats.dimension) +
           " memory=" + std::to_string(stats.memory_usage_bytes / 1048576) + "MB>";
}

}  // namespace qlt
