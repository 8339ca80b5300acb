#include "lexical/passage.hpp"

#include <algorithm>
#include <unordered_set>

#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {
namespace {

// How far back from its first matched word a passage may start to begin with its sentence.
constexpr size_t kSentenceLookBack = 80;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
size_t sequence_length(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The bytes with white-space runs folded to one space, ends trimmed, and every byte that is not
// part of valid UTF-8 replaced by U+FFFD.
std::string clean(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (is_space(bytes[i])) {
            while (i < bytes.size() && is_space(bytes[i])) ++i;
            if (!text.empty() && i < bytes.size()) text += ' ';
            continue;
        }
        const size_t length = sequence_length(bytes.substr(i));
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

struct Window {
    double weight = -1.0;
    size_t matched = 0;
    size_t begin = 0;  // byte offset of its first matched word
};

// Where a passage whose first matched word begins at `word` starts: after the end of the
// previous sentence when that is close, else at the word.
size_t passage_start(std::string_view text, size_t word) {
    const size_t earliest = word > kSentenceLookBack ? word - kSentenceLookBack : 0;
    for (size_t i = word; i > earliest; --i) {
        const char before = text[i - 1];
        if (before == '\n' || ((before == '.' || before == '!' || before == '?') && i < word && is_space(text[i]))) {
            return i;
        }
    }
    return earliest == 0 ? 0 : word;
}

// The largest cut at most `limit` that does not split a word or a UTF-8 sequence.
size_t passage_end(std::string_view text, size_t start, size_t limit) {
    if (limit >= text.size()) return text.size();
    size_t end = limit;
    while (end > start && !is_space(text[end])) --end;
    if (end > start) return end;
    end = limit;  // one word longer than the passage: cut it between two code points
    while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

Passage best_passage(std::string_view text, const std::unordered_map<std::string, double>& weights,
                     const BM25Config& config, size_t width) {
    const std::vector<PlacedTerm> terms = placed_terms(text, config);
    std::vector<const PlacedTerm*> hits;
    for (const PlacedTerm& term : terms) {
        if (weights.contains(term.term)) hits.push_back(&term);
    }
    // Every window starts at a matched word and reaches `width` bytes beyond it.
    Window best;
    for (size_t first = 0, last = 0; first < hits.size(); ++first) {
        last = std::max(last, first);
        while (last + 1 < hits.size() && hits[last + 1]->end <= hits[first]->begin + width) ++last;
        Window window{0.0, last - first + 1, hits[first]->begin};
        std::unordered_set<std::string_view> counted;
        for (size_t h = first; h <= last; ++h) {
            if (counted.insert(hits[h]->term).second) window.weight += weights.at(hits[h]->term);
        }
        if (window.weight > best.weight || (window.weight == best.weight && window.matched > best.matched)) {
            best = window;
        }
    }
    const size_t start = hits.empty() ? 0 : passage_start(text, best.begin);
    Passage passage;
    passage.text = clean(text.substr(start, passage_end(text, start, start + width) - start));

    // The matched words of the cleaned passage, in code points.
    uint64_t code_points = 0;
    size_t counted_to = 0;
    const auto code_points_to = [&](size_t byte) {
        for (; counted_to < byte; ++counted_to) {
            code_points += (static_cast<unsigned char>(passage.text[counted_to]) & 0xC0) != 0x80;
        }
        return code_points;
    };
    for (const PlacedTerm& term : placed_terms(passage.text, config)) {
        if (!weights.contains(term.term)) continue;
        const uint64_t begin = code_points_to(term.begin);
        passage.matches.emplace_back(begin, code_points_to(term.end));
    }
    return passage;
}

}  // namespace qlt::hybrid
