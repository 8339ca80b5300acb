// The texts the seed stores of the text_store target put, in the order they put them: the target
// writes them one after another as the data file its input names, so that the records of a seed
// point at the bytes they were written with and reach the hash check.
#pragma once

#include <string>
#include <string_view>

namespace qlt::fuzz {

inline constexpr std::string_view kSeedTexts[] = {
    "Gold closed at a record high while the dollar fell.",
    "",
    "Silver lagged; the gold/silver ratio widened to 84.",
    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
    "The first text, replaced.",
};

inline std::string seed_text_bytes() {
    std::string bytes;
    for (const std::string_view text : kSeedTexts) bytes += text;
    return bytes;
}

}  // namespace qlt::fuzz
