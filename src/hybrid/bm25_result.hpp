// One hit of a lexical search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlt::hybrid {

struct BM25Result {
    uint64_t id = 0;
    float score = 0.0f;
    // The analysed query terms that hit this document, one entry per hit, in query order.
    std::vector<std::string> matched_terms;
};

}  // namespace qlt::hybrid
