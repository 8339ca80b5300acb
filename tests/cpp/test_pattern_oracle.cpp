// The hand-written scanners of the ingest against PCRE2 running the same patterns under the same
// rules (multi-line "^" and "$" at LF only, "." written as [^\r\n], bytes, ASCII classes), on
// random texts built from the tokens each pattern reacts to.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/market_data.hpp"
#include "ingest/text_scanners.hpp"

namespace qlt {
namespace {

// Owns one compiled pattern, freed in the destructor, so copying is deleted: two owners would free
// it twice. The tests keep their oracles in static variables, which compiles each pattern once for
// all rounds.
class Oracle {
public:
    explicit Oracle(const char* pattern, uint32_t options = 0) {
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        // PCRE2's default newline is chosen when the library is built. Setting LF here makes "^"
        // and "$" behave the same on each machine.
        pcre2_set_newline(context, PCRE2_NEWLINE_LF);
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              options, &error, &offset, context);
        // The context is freed before the check, so a bad pattern throws with nothing left to
        // release; the destructor does not run for an object whose constructor threw.
        pcre2_compile_context_free(context);
        if (code_ == nullptr) throw std::runtime_error(std::string("bad pattern ") + pattern);
    }
    ~Oracle() { pcre2_code_free(code_); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    struct Match {
        size_t begin, end;
        std::string group1;
    };

    // The search gets the whole text and an offset, not a shortened view. Positions therefore stay
    // relative to the start of the text, and "^" does not take the resume point for the start of a
    // line.
    std::optional<Match> find(std::string_view text, size_t from = 0) const {
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   from, 0, data, nullptr);
        std::optional<Match> match;
        if (rc >= 0) {
            const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
            // A positive result is one more than the highest group that matched, so 1 means the
            // pattern has no captured group, as with the section pattern, and group1 stays empty.
            // The text is copied because the offsets live in data, which is freed below.
            match = Match{v[0], v[1], rc > 1 ? std::string(text.substr(v[2], v[3] - v[2])) : ""};
        } else if (rc != PCRE2_ERROR_NOMATCH) {
            ADD_FAILURE() << "PCRE2 error " << rc;
        }
        pcre2_match_data_free(data);
        return match;
    }

    // Every successive match, each search resuming at the end of the previous one.
    std::vector<Match> find_all(std::string_view text) const {
        std::vector<Match> all;
        size_t from = 0;
        // The loop ends only because matches of the section and chart patterns are never empty. A
        // pattern that can match nothing would leave from where it is and repeat forever.
        while (std::optional<Match> match = find(text, from)) {
            from = match->end;
            all.push_back(std::move(*match));
        }
        return all;
    }

private:
    pcre2_code* code_ = nullptr;
};

std::string random_text(std::mt19937& rng, const std::vector<std::string>& tokens) {
    // Both bounds are inclusive, so a text has 0 to 24 tokens and the empty text occurs too. The
    // token list must not be empty, or size() - 1 would wrap around.
    std::uniform_int_distribution<size_t> length(0, 24), pick(0, tokens.size() - 1);
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += tokens[pick(rng)];
    return text;
}

// The scanner's answer and the oracle's answer, written out so a mismatch shows both.
using Render = std::function<std::string(std::string_view)>;

// The brackets keep an empty capture, "[]", apart from no match, "none", and separate neighbours
// when several results are joined.
std::string render(const std::optional<std::string_view>& s) {
    return s ? "[" + std::string(*s) + "]" : "none";
}

struct OracleCase {
    const char* name;
    std::vector<std::string> tokens;
    Render scanner;
    Render oracle;
};

std::string expected_market_data(std::string_view text) {
    static const Oracle gold("gold[:\\s]*\\$?([\\d,]+\\.?\\d*)", PCRE2_CASELESS);
    static const Oracle silver("silver[:\\s]*\\$?([\\d,]+\\.?\\d*)", PCRE2_CASELESS);
    // These labels are case-sensitive, unlike the prices and the bias. The yield also needs "%"
    // directly after its digits, so "10Y 23x" gives "- ".
    static const Oracle dxy("DXY[:\\s]*([\\d.]+)"), vix("VIX[:\\s]*([\\d.]+)");
    static const Oracle yield("10Y[:\\s]*([\\d.]+)%"), gsr("GSR[:\\s]*([\\d.]+)");
    static const Oracle bias("bias[:\\s]*(\\w+)", PCRE2_CASELESS);
    std::string out;
    for (const Oracle* figure : {&gold, &silver, &dxy, &vix, &yield, &gsr}) {
        auto m = figure->find(text);
        if (!m) {
            out += "- ";
            continue;
        }
        // "1,23" becomes 123, while a lone "," becomes empty and makes stof throw.
        std::erase(m->group1, ',');
        try {
            out += std::to_string(std::stof(m->group1)) + " ";
        } catch (const std::invalid_argument&) {
            // The figures already written are dropped, because the scanner returns either all its
            // data or just an error.
            return "invalid stof argument";
        }
    }
    // Only the first match counts, whatever word it holds. "biased bias bullish" captures "ed"
    // from the first word and gives no bias, though a valid one follows.
    if (auto m = bias.find(text)) {
        for (char& c : m->group1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (m->group1 == "BULLISH" || m->group1 == "BEARISH" || m->group1 == "NEUTRAL")
            out += m->group1;
    }
    return out;
}

std::string actual_market_data(std::string_view text) {
    const auto parsed = extract_market_data(text);
    if (!parsed) return parsed.error().message;
    const MarketData& d = *parsed;
    std::string out;
    // Order and format must mirror expected_market_data: each figure is a number or "-", followed
    // by a space. Figures are compared as to_string prints them, with six decimals.
    for (const auto& figure : {d.gold_price, d.silver_price, d.dxy, d.vix, d.yield_10y, d.gsr})
        out += figure ? std::to_string(*figure) + " " : "- ";
    return out + d.bias.value_or("");
}

TEST(PatternOracle, ScannersAgreeWithRegexEngine) {
    static const Oracle date("(\\d{4}-\\d{2}-\\d{2})");
    // The space after "#" may run over line ends, so "#\nab" has the title "ab". A "\r" before the
    // LF prevents a match, since "$" does not hold there: "# ab\r\n" has no title.
    static const Oracle title("^#\\s+([^\\r\\n]+)$", PCRE2_MULTILINE);
    // The match may begin inside a longer run of signs: "### x" is found at 1, not 0.
    static const Oracle section("##\\s+[^\\n]+");
    static const Oracle chart("!\\[[^\\r\\n]*?\\]\\(([^\\r\\n]*?\\.png)\\)");
    // The summary ends before the next "\n##" or at the end of the text. In "## Summary\n\n## x"
    // both line ends are used up before the capture starts, so the captured text is "## x"; the
    // scanner must reproduce this.
    static const Oracle summary("##\\s*(?:Executive\\s+)?Summary\\s*\\n([\\s\\S]*?)(?=\\n##|\\z)");

    // Tokens are fragments, so that joining them gives both matches and near misses: "2024", "-",
    // "01", "-", "12-" contains a date. The lambdas can name the oracles without capturing them
    // because those are static.
    const std::vector<OracleCase> cases = {
        {"date", {"2024", "-", "01", "1", "9", "x", "-0", "12-"},
         [](auto t) { auto d = extract_date(t); return d ? *d : "none"; },
         [](auto t) { auto m = date.find(t); return m ? m->group1 : "none"; }},
        {"title", {"#", "# ", " ", "\n", "\r", "\t", "\v", "x", "ab"},
         [](auto t) { return render(find_title(t)); },
         [](auto t) {
             auto m = title.find(t);
             return m ? render(std::string_view(m->group1)) : "none";
         }},
        {"sections", {"#", "##", " ", "\n", "\r", "\t", "x"},
         [](auto t) {
             std::string out;
             for (size_t s : find_section_starts(t)) out += std::to_string(s) + " ";
             return out;
         },
         [](auto t) {
             std::string out;
             for (const auto& m : section.find_all(t)) out += std::to_string(m.begin) + " ";
             return out;
         }},
        {"chart refs", {"![", "!", "[", "]", "(", ")", "](", ".png", ".png)", ".PNG)", "a", "\n", "\r", " "},
         [](auto t) {
             std::string out;
             for (auto r : find_chart_refs(t)) out += render(r);
             return out;
         },
         [](auto t) {
             std::string out;
             for (const auto& m : chart.find_all(t)) out += render(std::string_view(m.group1));
             return out;
         }},
        {"summary", {"##", "#", " ", "\n", "\r", "\v", "Summary", "Executive", "x", "\n##"},
         [](auto t) { return render(find_summary(t)); },
         [](auto t) {
             auto m = summary.find(t);
             return m ? render(std::string_view(m->group1)) : "none";
         }},
        {"market data", {"gold", "GOLD", "Silver", "silver", "DXY", "VIX", "10Y", "GSR", "bias", "Bias",
                         "biased", "bullish", "NEUTRAL", "mixed", " ", ":", "$", ",", ".", "1", "23",
                         "%", "\n", "x"},
         actual_market_data, expected_market_data},
    };
    // One generator runs through all cases in turn, so changing the tokens of one case also
    // changes the texts of the cases after it.
    std::mt19937 rng(20240115);
    for (const auto& c : cases) {
        for (int round = 0; round < 20000; ++round) {
            const std::string text = random_text(rng, c.tokens);
            ASSERT_EQ(c.scanner(text), c.oracle(text)) << c.name << " on \"" << text << "\"";
        }
    }
}

}  // namespace
}  // namespace qlt
