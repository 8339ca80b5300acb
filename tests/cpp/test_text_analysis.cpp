/*
 * Checks, table by table, how text becomes search terms. The tables for split_words, stem and
 * is_stop_word each pin down one step. The Tokenize table runs them together: words are split off,
 * folded to lower case unless the config is case sensitive, filtered by length and against the
 * stop words, and then stemmed. Order matters, because a word is compared with the stop words
 * before its ending is taken off.
 */
#include <gtest/gtest.h>

#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {
namespace {

using Words = std::vector<std::string>;

// A text and the words it must give, in order of appearance.
struct SplitCase {
    std::string text;
    Words words;
};

class SplitWords : public ::testing::TestWithParam<SplitCase> {};

// Letters, digits, '-' and '_' make up words and other bytes end them, including each byte of a
// UTF-8 sequence: "caf\xC3\xA9" gives "caf". Runs of separators give no empty words, and a word
// that reaches the end of the text still counts.
TEST_P(SplitWords, SplitsOnEveryNonWordByte) {
    EXPECT_EQ(split_words(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitWords,
    ::testing::Values(SplitCase{"", {}}, SplitCase{" ,.;!\t\n ", {}},
                      SplitCase{"Gold's 3% rally!", {"Gold", "s", "3", "rally"}},
                      SplitCase{"p-500 gold_price -- a-b", {"p-500", "gold_price", "--", "a-b"}},
                      SplitCase{"caf\xC3\xA9 au lait", {"caf", "au", "lait"}},
                      SplitCase{"x\x01y\x7Fz\x80w", {"x", "y", "z", "w"}},
                      SplitCase{"end.", {"end"}}, SplitCase{"  lead", {"lead"}}));

struct StemCase {
    std::string word;
    std::string stemmed;
};

class Stem : public ::testing::TestWithParam<StemCase> {};

// At most one ending comes off: "sings" gives "sing", not "s", and "seeds" gives "seed". Words of
// three bytes or fewer stay whole ("bed", "ing"), as do a final "ss" ("class") and upper-case
// endings. What is left may be very short: "sing" gives "s".
TEST_P(Stem, AppliesTheFirstMatchingRule) { EXPECT_EQ(stem(GetParam().word), GetParam().stemmed); }

INSTANTIATE_TEST_SUITE_P(
    Table, Stem,
    ::testing::Values(StemCase{"running", "runn"}, StemCase{"sing", "s"}, StemCase{"used", "us"},
                      StemCase{"priced", "pric"}, StemCase{"rates", "rate"},
                      StemCase{"caresses", "caresse"}, StemCase{"class", "class"},
                      StemCase{"bed", "bed"}, StemCase{"beds", "bed"}, StemCase{"ing", "ing"},
                      StemCase{"eds", "eds"}, StemCase{"RUNNING", "RUNNING"},
                      StemCase{"sings", "sing"}, StemCase{"gold", "gold"}, StemCase{"", ""},
                      StemCase{"seeds", "seed"}, StemCase{"needing", "need"}));

TEST(StopWords, HoldsExactlyTheListedLowerCaseWords) {
    const Words listed{"a",    "an",   "and",  "are",  "as",   "at",  "be",   "by",
                       "for",  "from", "has",  "he",   "in",   "is",  "it",   "its",
                       "of",   "on",   "that", "the",  "to",   "was", "were", "will",
                       "with", "this", "but",  "they", "have"};
    // Guards the list itself, so a word dropped from it by accident does not go unnoticed.
    ASSERT_EQ(listed.size(), 29u);
    for (const std::string& word : listed) EXPECT_TRUE(is_stop_word(word)) << word;
    // Near misses: the match is exact, so another case, an extra letter or a trailing space makes
    // it fail. Folding case is left to the caller.
    for (const char* word : {"The", "THE", "", "thee", "gold", "an ", "s"}) {
        EXPECT_FALSE(is_stop_word(word)) << word;
    }
}

struct TokenizeCase {
    std::string name;
    std::string text;
    BM25Config config;
    Words terms;
};

// Starts from the defaults, so each config below differs in a single setting. The parameter is a
// plain function pointer, to which only lambdas without captures convert.
BM25Config with(void (*change)(BM25Config&)) {
    BM25Config config;
    change(config);
    return config;
}

class Tokenize : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(Tokenize, RunsThePipeline) {
    EXPECT_EQ(tokenize(GetParam().text, GetParam().config), GetParam().terms);
}

// Also affects the stop words: without folding, "The" and "THE" no longer match "the" and are
// kept.
const BM25Config kCaseSensitive = with([](BM25Config& c) { c.case_sensitive = true; });
const BM25Config kNoStemming = with([](BM25Config& c) { c.use_stemming = false; });
const BM25Config kMinLength5 = with([](BM25Config& c) { c.min_term_length = 5; });
// Turns the length filter off: "a x" keeps "x", while "a" still goes as a stop word.
const BM25Config kMinLength0 = with([](BM25Config& c) { c.min_term_length = 0; });

// An empty {} config means the defaults. "ares" shows the order of the steps: it is no stop word
// when the filter sees it, is then stemmed to "are", and stays although "are" is one. The last
// argument uses each case's name as the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Tokenize,
    ::testing::Values(
        TokenizeCase{"Empty", "", {}, {}},
        TokenizeCase{"OnlySeparators", "!? ...", {}, {}},
        TokenizeCase{"ApostropheAndDigit", "Gold's 3% rally!", {}, {"gold", "rally"}},
        TokenizeCase{"StopWordsFolded", "The THE the", {}, {}},
        TokenizeCase{"StopWordsCaseSensitive", "The THE the", kCaseSensitive, {"The", "THE"}},
        TokenizeCase{"UpperSuffixNotStripped", "RUNNING", kCaseSensitive, {"RUNNING"}},
        TokenizeCase{"FoldedThenStemmed", "Running PRICED", {}, {"runn", "pric"}},
        TokenizeCase{"Utf8BytesSeparate", "caf\xC3\xA9", {}, {"caf"}},
        TokenizeCase{"HyphenWords", "a-b ---", {}, {"a-b", "---"}},
        TokenizeCase{"ThreeByteWordsUnstemmed", "bed beds", {}, {"bed", "bed"}},
        TokenizeCase{"NoStemming", "running rates", kNoStemming, {"running", "rates"}},
        TokenizeCase{"MinLengthFive", "gold golden", kMinLength5, {"golden"}},
        TokenizeCase{"MinLengthZeroStillDropsStopWords", "a x", kMinLength0, {"x"}},
        TokenizeCase{"RepeatsKept", "gold gold", {}, {"gold", "gold"}},
        TokenizeCase{"FiltersRunBeforeStemming", "using", {}, {"us"}},
        TokenizeCase{"StemMayBecomeStopWord", "ares", {}, {"are"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qlt::hybrid
