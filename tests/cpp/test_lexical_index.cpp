/*
 * Checks a text index against a reference engine that is given the same texts: ids and scores must
 * be equal after additions and removals. Queries are first turned into terms, which the search
 * then takes with a limit and an optional filter. A saved index must load back and go on changing
 * like the one in memory, while files that are damaged or saved under another owner are refused.
 * The last tests choose a passage from a text and compare its matches as bracketed strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "lexical/bm25_engine.hpp"
#include "lexical/passage.hpp"
#include "lexical/lexical_index.hpp"
#include "temp_directory.hpp"

namespace qlt::hybrid {
namespace {

using testing::read_file;
using testing::TempDirectory;
using testing::write_file;

// The ids ascend with gaps, so an internal position cannot pass for an id, and three of them are
// multiples of 3 for the filter test.
const std::vector<std::pair<uint64_t, std::string>> kTexts = {
    {3, "Gold rallied as the dollar weakened; silver followed gold higher."},
    {5, "The dollar index climbed and gold slipped under selling pressure."},
    {8, "Silver miners rallied while treasury yields fell."},
    {9, "Quarterly report: gold reserves, central bank buying and dollar weakness."},
    {12, "Volatility spiked; the VIX rallied and equities sold off."},
};

std::vector<std::pair<uint64_t, float>> hits_of(const std::vector<BM25Result>& results) {
    std::vector<std::pair<uint64_t, float>> hits;
    for (const auto& result : results) hits.emplace_back(result.id, result.score);
    return hits;
}

// The same documents in an engine that keeps its texts: the reference for every search.
BM25Engine engine_of(const std::vector<std::pair<uint64_t, std::string>>& texts) {
    BM25Engine engine;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    for (const auto& [id, text] : texts) EXPECT_TRUE(engine.add_document(id, text));
    return engine;
}

TEST(LexicalIndex, AnswersAsAnEngineHoldingTheSameTextsAfterAddsAndRemovals) {
    LexicalIndex index;
    for (const auto& [id, text] : kTexts) ASSERT_TRUE(index.add(id, text));
    EXPECT_FALSE(index.add(3, "again"));
    EXPECT_FALSE(index.add(40, "the and of"));  // no term: not indexed
    const uint64_t removed[] = {5, 77};
    index.remove(removed);
    auto kept = kTexts;
    // Document 5 was never in the reference engine, so equal scores show that a removal also takes
    // back its share of the statistics that BM25 scores rest on. The unknown id 77 must change
    // nothing.
    std::erase_if(kept, [](const auto& entry) { return entry.first == 5; });
    const BM25Engine engine = engine_of(kept);
    EXPECT_EQ(index.ids(), (std::vector<uint64_t>{3, 8, 9, 12}));
    for (const std::string query : {"gold dollar", "rallied", "silver yields treasury", "nothing"}) {
        const auto expected = engine.search(query, 10, 0.0f);
        ASSERT_TRUE(expected);
        EXPECT_EQ(hits_of(index.search(index.terms_of(query), 10, {})), hits_of(*expected)) << query;
    }
}

TEST(LexicalIndex, FilteredSearchIsTheUnfilteredRankingRestricted) {
    LexicalIndex index;
    for (const auto& [id, text] : kTexts) ASSERT_TRUE(index.add(id, text));
    const auto terms = index.terms_of("gold rallied dollar");
    auto expected = hits_of(index.search(terms, 10, {}));
    std::erase_if(expected, [](const auto& hit) { return hit.first % 3 != 0; });
    const DocumentFilter multiples_of_three = [](uint64_t id) { return id % 3 == 0; };
    EXPECT_EQ(hits_of(index.search(terms, 10, multiples_of_three)), expected);
    // The filter has to act before the cut to one hit; cutting first would leave nothing whenever
    // the best document is not a multiple of 3.
    EXPECT_EQ(hits_of(index.search(terms, 1, multiples_of_three)),
              std::vector(expected.begin(), expected.begin() + 1));
    EXPECT_TRUE(index.search(terms, 10, [](uint64_t) { return false; }).empty());
}

// The saved index has lost document 8, so the file also has to carry the state a removal leaves
// behind.
class LexicalIndexFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [id, text] : kTexts) ASSERT_TRUE(index_.add(id, text));
        const uint64_t removed[] = {8};
        index_.remove(removed);
        ASSERT_TRUE(index_.save(path_, kOwner));
    }
    static constexpr uint64_t kOwner = 0xC0FFEE;
    // Stays ahead of path_, whose initialiser uses it: members are initialised in the order of
    // declaration.
    TempDirectory dir_;
    std::filesystem::path path_ = dir_.path() / "texts.lexical";
    LexicalIndex index_;
};

TEST_F(LexicalIndexFile, LoadsToAnIndexThatAnswersAndChangesAsTheSavedOne) {
    auto loaded = LexicalIndex::load(path_, kOwner);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->ids(), index_.ids());
    for (const std::string query : {"gold dollar", "rallied silver", "vix volatility"}) {
        EXPECT_EQ(hits_of(loaded->search(loaded->terms_of(query), 10, {})),
                  hits_of(index_.search(index_.terms_of(query), 10, {})));
    }
    // The freed slot and the counters came back too: the same change gives the same answers.
    for (LexicalIndex* index : {&*loaded, &index_}) ASSERT_TRUE(index->add(20, "gold gold silver rallied"));
    EXPECT_EQ(hits_of(loaded->search(loaded->terms_of("gold rallied"), 10, {})),
              hits_of(index_.search(index_.terms_of("gold rallied"), 10, {})));
}

TEST_F(LexicalIndexFile, DamagedTruncatedOrForeignFilesAreRefused) {
    const std::string bytes = read_file(path_);
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x10;
    const std::pair<std::string, std::string> cases[] = {
        {flipped, "is damaged"},
        {bytes.substr(0, bytes.size() - 9), "is damaged"},
        {"", "is not a lexical index file"},
        {"QLTLEXI1", "is not a lexical index file"},
        {"BM25_ENGINE_V1\n", "is not a lexical index file"},
    };
    for (const auto& [contents, reason] : cases) {
        write_file(path_, contents);
        const auto loaded = LexicalIndex::load(path_, kOwner);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, ErrorCode::InvalidFormat);
        EXPECT_EQ(loaded.error().message, "Lexical index " + path_.string() + " " + reason);
    }
    // The loop left a bad file behind; a good one is needed again so that only the owner is wrong
    // in the next load.
    ASSERT_TRUE(index_.save(path_, kOwner));
    const auto foreign = LexicalIndex::load(path_, kOwner + 1);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "Lexical index " + path_.string() + " belongs to another directory");
    EXPECT_EQ(LexicalIndex::load(dir_.path() / "missing", kOwner).error().code, ErrorCode::IoError);
}

std::string marked(const Passage& passage) {
    // The passage with each match in brackets; offsets are code points, so decode to UTF-32.
    std::u32string points;
    for (size_t i = 0; i < passage.text.size();) {
        const auto lead = static_cast<unsigned char>(passage.text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: for length 3, 0x3F >> 2 is 0x0F. The
        // bytes E2 82 AC thus give 2, then 0x82, then 0x20AC.
        char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length; ++k) point = (point << 6) | (passage.text[i + k] & 0x3F);
        points += point;
        i += length;
    }
    std::string out;
    size_t at = 0;
    const auto append = [&](size_t from, size_t to) {
        // One star stands for one non-ASCII code point, so offsets counted in bytes would visibly
        // shift the brackets.
        for (size_t p = from; p < to; ++p) out += points[p] < 0x80 ? char(points[p]) : '*';
    };
    // Relies on matches that ascend without overlap, since the position only moves forward.
    for (const auto& [begin, end] : passage.matches) {
        append(at, begin);
        out += '[';
        append(begin, end);
        out += ']';
        at = end;
    }
    append(at, points.size());
    return out;
}

TEST(Passage, ChoosesTheWindowWhereTheRarestQuestionTermsMeet) {
    const std::string filler(400, 'x');
    const std::string text = "Gold was quiet. " + filler + " Early trade.\nThe dollar fell and gold rallied hard. " +
                             filler + " Gold, gold, gold.";
    // Weights are keyed by analysed terms: "rallied" stems to "ralli".
    const std::unordered_map<std::string, double> weights{{"gold", 0.2}, {"dollar", 1.5}, {"ralli", 1.0}};
    // With a limit of 60, the fillers of 400 characters keep the three places apart. The middle
    // one joins weights of 1.5 + 1.0 + 0.2 = 2.7, against repeats of gold at 0.2 each. The words
    // before the line break would fit as well, yet the passage starts after them.
    const Passage passage = best_passage(text, weights, BM25Config{}, 60);
    EXPECT_EQ(marked(passage), "The [dollar] fell and [gold] [rallied] hard.");
}

TEST(Passage, OffsetsCountCodePointsAndInvalidBytesBecomeReplacementCharacters) {
    // The letter e is written as \x65 because a plain e after \x9F would be read as part of the
    // hex escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC gold\xFF rises\n\n  in  Z\xC3\xBCrich";
    const std::unordered_map<std::string, double> weights{{"gold", 1.0}, {"rise", 1.0}, {"rich", 1.0}};
    const Passage passage = best_passage(text, weights, BM25Config{}, 200);
    EXPECT_EQ(passage.text, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC gold\xEF\xBF\xBD rises in Z\xC3\xBCrich");
    // The match on gold starts at code point 8 but at byte 12. The last word is split at its
    // non-ASCII letter, so rich matches inside it.
    EXPECT_EQ(marked(passage), "Gr**e * [gold]* [rises] in Z*[rich]");
}

TEST(Passage, WithoutMatchesGivesTheOpeningCutAtAWord) {
    // The first three words take 17 characters of the 20 allowed; with Monday it would be 24, so
    // the cut falls before that word.
    const Passage passage = best_passage("Silver rallied on Monday morning", {{"gold", 1.0}}, BM25Config{}, 20);
    EXPECT_EQ(passage.text, "Silver rallied on");
    EXPECT_TRUE(passage.matches.empty());
    EXPECT_EQ(best_passage("", {{"gold", 1.0}}, BM25Config{}, 20).text, "");
}

}  // namespace
}  // namespace qlt::hybrid
