// The passage of a text that best answers a question, found from the question's terms alone (no
// model run), with where the matched words stand in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexical/bm25_config.hpp"

namespace qlt::hybrid {

struct Passage {
    // Valid UTF-8 (invalid bytes become U+FFFD), runs of white space folded to one space.
    std::string text;
    // [start, end) of each matched word in `text`, counted in code points, in order.
    std::vector<std::pair<uint64_t, uint64_t>> matches;
};

// The window of at most `width` bytes of the text whose distinct question terms weigh most
// (each term's weight counted once, then more matched words, then the earlier window), started
// at the beginning of its sentence when that is near. `weights` maps each analysed question
// term to its weight; a text without any of them gives its opening.
Passage best_passage(std::string_view text, const std::unordered_map<std::string, double>& weights,
                     const BM25Config& config, size_t width);

}  // namespace qlt::hybrid
