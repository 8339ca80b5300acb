/*
 * Checks BM25Engine against a plain reference that scans every document, comparing the float
 * scores for exact equality. Seeded corpora go to both sides: reference_search yields a score and
 * matched terms per id, best_hits ranks and cuts them, and engine_hits brings the engine's answer
 * into the same shape. Both sides must hold the same documents, since each one shifts the document
 * count and average length, so texts the engine refuses are kept out of the reference too.
 * Table-driven suites vary the parameters, cuts, failing calls and posting gaps; the single tests
 * pin removal, update and tie order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lexical/bm25_engine.hpp"
#include "lexical/text_analysis.hpp"

namespace qlt::hybrid {
namespace {

// BM25 written straight from the formula over plain term lists, scanning every document: the
// engine's inverted index must give the same bits.
std::map<uint64_t, std::pair<float, std::vector<std::string>>> reference_search(
    const std::map<uint64_t, std::string>& corpus, const std::string& query,
    const BM25Config& config) {
    std::map<uint64_t, std::vector<std::string>> docs;
    double total_terms = 0;
    for (const auto& [id, text] : corpus) {
        docs[id] = tokenize(text, config);
        total_terms += static_cast<double>(docs[id].size());
    }
    const double n = static_cast<double>(docs.size());
    // An empty corpus gives 0/0 here, but then no term has a document frequency above zero and the
    // average is never used.
    const double average = total_terms / n;
    std::map<uint64_t, std::pair<float, std::vector<std::string>>> scores;
    // A term repeated in the query goes through this loop once per occurrence, so it scores again
    // and is listed again among the matched terms.
    for (const std::string& term : tokenize(query, config)) {
        double df = 0;
        // The comparison adds 1 for each document that holds the term, however often it occurs
        // there.
        for (const auto& [id, terms] : docs) df += std::ranges::count(terms, term) > 0;
        if (df == 0) continue;
        // Adding 1 inside the logarithm keeps the weight positive even for a term in every
        // document: with n = 1 and df = 1 it is log(0.5 / 1.5 + 1) = log(4/3).
        const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
        for (const auto& [id, terms] : docs) {
            const double tf = static_cast<double>(std::ranges::count(terms, term));
            // Documents without the term are skipped before scores[id] would create an entry, so
            // the map holds matching documents only.
            if (tf == 0) continue;
            // This product is rounded to float before the division in double. The step is part of
            // the expected result: computing it all in double could change the last bit of a
            // score.
            const float length_times_b = static_cast<float>(terms.size()) * config.b;
            const double norm = (1.0 - config.b) + length_times_b / average;
            const double k1 = config.k1;
            auto& [score, matched] = scores[id];
            // The sum is formed in double but rounded back to float after each term, so the order
            // of the query terms can affect the last bit.
            score = static_cast<float>(score + ((k1 + 1.0) * tf) / (k1 * norm + tf) * idf);
            matched.push_back(term);
        }
    }
    return scores;
}

// The same seed gives the same corpus on every platform, because mt19937's output is fixed by the
// standard and is reduced with a plain remainder. Texts have 1 to 30 words and may consist of stop
// words alone. Ids lie below 100000, and a repeated id overwrites the earlier text, so the corpus
// can be smaller than `documents`.
std::map<uint64_t, std::string> random_corpus(uint32_t seed, int documents) {
    const std::vector<std::string> vocabulary{
        "gold",  "silver",  "rally",   "yields",   "dollar", "bullish", "bearish", "ratio",
        "spot",  "futures", "priced",  "trading",  "volume", "support", "breakout", "the",
        "of",    "Fed",     "inflation", "miners", "ETF",    "flows",   "resistance", "a"};
    std::mt19937 random(seed);
    std::map<uint64_t, std::string> corpus;
    for (int d = 0; d < documents; ++d) {
        std::string text;
        const int words = 1 + static_cast<int>(random() % 30);
        for (int w = 0; w < words; ++w) text += vocabulary[random() % vocabulary.size()] + " ";
        corpus[random() % 100000] = text;
    }
    return corpus;
}

// The name becomes part of the test's name, so it must be unique within its suite and use only
// characters that gtest accepts there.
struct ScoringCase {
    std::string name;
    BM25Config config;
};

class BM25Scoring : public ::testing::TestWithParam<ScoringCase> {};

TEST_P(BM25Scoring, MatchesTheFormulaToTheBit) {
    const BM25Config config = GetParam().config;
    const auto corpus = random_corpus(7, 300);
    BM25Engine engine(config);
    for (const auto& [id, text] : corpus) {
        // The engine refuses a text without terms, which would trip the assertion, so such texts
        // are not offered to it.
        if (!tokenize(text, config).empty()) ASSERT_TRUE(engine.add_document(id, text));
    }
    auto indexed = corpus;
    // The same texts leave the reference corpus; as documents of length zero they would raise n
    // and lower the average length, changing every score.
    std::erase_if(indexed, [&](const auto& doc) { return tokenize(doc.second, config).empty(); });

    for (const std::string query :
         {"gold", "gold silver ratio", "Fed inflation inflation", "priced trading spot ETF",
          "breakout resistance support volume flows miners"}) {
        const auto expected = reference_search(indexed, query, config);
        // With at most 300 documents, k = 1000 cuts nothing, and the very low min_score lets
        // negative scores through, so every match must come back.
        const auto results = engine.search(query, 1000, -1e30f);
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), expected.size()) << query;
        for (size_t i = 0; i < results->size(); ++i) {
            const BM25Result& hit = (*results)[i];
            ASSERT_TRUE(expected.contains(hit.id));
            EXPECT_EQ(hit.score, expected.at(hit.id).first) << query << " id " << hit.id;
            // Matched terms follow the query's order, with repeats: a document with "inflation"
            // lists it twice for the third query.
            EXPECT_EQ(hit.matched_terms, expected.at(hit.id).second);
            // Only falling order is checked here; the order among equal scores has its own test
            // below.
            if (i > 0) EXPECT_GE((*results)[i - 1].score, hit.score);
        }
    }
}

// Each config reaches both the engine and the reference's tokenize calls, so the term options
// change both sides alike. With b = 1 the length norm is just length / average.
INSTANTIATE_TEST_SUITE_P(
    Configs, BM25Scoring,
    ::testing::Values(ScoringCase{"Defaults", {}},
                      ScoringCase{"OddParameters", {.k1 = 0.9f, .b = 0.3f}},
                      ScoringCase{"CaseSensitiveUnstemmed",
                                  {.k1 = 2.0f, .b = 1.0f, .min_term_length = 1,
                                   .use_stemming = false, .case_sensitive = true}}),
    [](const auto& info) { return info.param.name; });

// The numbers can be worked by hand: the only document has the average length, so the norm is (1 -
// b) + b = 1, and with tf = 1 the term part is (k1 + 1) / (k1 + 1) = 1. What remains is the idf,
// log(4/3), whatever k1 and b are.
TEST(BM25Engine, SingleDocumentExample) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price"));
    const auto once = engine.search("gold", 10, 0.0f);
    ASSERT_TRUE(once);
    ASSERT_EQ(once->size(), 1u);
    EXPECT_EQ((*once)[0].id, 7u);
    EXPECT_EQ((*once)[0].score, static_cast<float>(std::log(4.0 / 3.0)));
    EXPECT_EQ((*once)[0].matched_terms, std::vector<std::string>{"gold"});

    const auto twice = engine.search("gold gold", 10, 0.0f);
    ASSERT_TRUE(twice);
    // The second "gold" is added in double to the first score already rounded to float, and the
    // sum is rounded again; doubling the logarithm first could give other bits.
    EXPECT_EQ((*twice)[0].score,
              static_cast<float>(static_cast<double>((*once)[0].score) + std::log(4.0 / 3.0)));
    EXPECT_EQ((*twice)[0].matched_terms, (std::vector<std::string>{"gold", "gold"}));
    EXPECT_EQ(engine.document_count(), 1u);
    EXPECT_EQ(engine.term_count(), 2u);
    EXPECT_EQ(engine.average_document_length(), 2.0f);
}

// Each failing call, with the error it returns; the counters must not move.
struct FailureCase {
    std::string name;
    // Receives an engine that already holds document 3, "gold price rally".
    std::function<Result<void>(BM25Engine&)> call;
    ErrorCode code;
    std::string message;
};

class BM25Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BM25Failures, ReportErrorAndLeaveIndexUnchanged) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(3, "gold price rally"));
    const auto result = GetParam().call(engine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GetParam().code);
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(engine.document_count(), 1u);
    // Still the three terms of document 3: a refused add must not leave its own words, such as
    // "silver", in the index.
    EXPECT_EQ(engine.term_count(), 3u);
    EXPECT_EQ(engine.average_document_length(), 3.0f);
}

// The largest 64-bit id checks that the message prints ids as unsigned; a signed conversion would
// show -1.
INSTANTIATE_TEST_SUITE_P(
    Table, BM25Failures,
    ::testing::Values(
        FailureCase{"DuplicateId", [](BM25Engine& e) { return e.add_document(3, "silver"); },
                    ErrorCode::InvalidDocument, "Document already exists"},
        FailureCase{"NoTerms", [](BM25Engine& e) { return e.add_document(4, "it is a"); },
                    ErrorCode::InvalidDocument, "No valid terms in document"},
        FailureCase{"RemoveUnknown", [](BM25Engine& e) { return e.remove_document(42); },
                    ErrorCode::NotFound, "Document not found: 42"},
        FailureCase{"RemoveUnknownLargestId",
                    [](BM25Engine& e) { return e.remove_document(18446744073709551615ull); },
                    ErrorCode::NotFound, "Document not found: 18446744073709551615"},
        FailureCase{"StopWordQuery",
                    [](BM25Engine& e) -> Result<void> {
                        // search returns a different result type, so only its error is passed on;
                        // a search that succeeds yields success here and fails the test.
                        if (auto r = e.search("the and of", 10, 0.0f); !r) {
                            return std::unexpected(r.error());
                        }
                        return {};
                    },
                    ErrorCode::InvalidQuery, "No valid terms in query"}),
    [](const auto& info) { return info.param.name; });

// Without documents even an empty or stop-word query succeeds with no hits, whereas an engine
// holding a document answers a stop-word query with InvalidQuery.
TEST(BM25Engine, EmptyEngineAnswersAnyQueryWithNothing) {
    BM25Engine engine;
    for (const char* query : {"", "the", "gold"}) {
        const auto results = engine.search(query, 10, 0.0f);
        ASSERT_TRUE(results) << query;
        EXPECT_TRUE(results->empty());
    }
}

TEST(BM25Engine, CreateRefusesScoringParametersThatAreNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<BM25Config, std::string>> refused = {
        {BM25Config{.k1 = nan}, "BM25 k1 must be a finite number, not nan"},
        {BM25Config{.k1 = -inf}, "BM25 k1 must be a finite number, not -inf"},
        {BM25Config{.b = inf}, "BM25 b must be a finite number, not inf"},
    };
    for (const auto& [config, message] : refused) {
        const auto engine = BM25Engine::create(config);
        ASSERT_FALSE(engine) << message;
        EXPECT_EQ(engine.error().code, ErrorCode::InvalidFormat);
        EXPECT_EQ(engine.error().message, message);
    }
    // Large but finite values are accepted. By the reference formula the 1 is lost beside 3e38, so
    // the norm is 3e38 - 3e38 = 0 and the score about 3e38 · log(4/3) = 8.6e37, which still fits a
    // float.
    auto extreme = BM25Engine::create(BM25Config{.k1 = 3e38f, .b = -3e38f});
    ASSERT_TRUE(extreme);
    ASSERT_TRUE(extreme->add_document(1, "gold"));
    EXPECT_EQ(extreme->search("gold", 10, -1.0f)->size(), 1u);
}

TEST(BM25Engine, UpdateReplacesAddsAndMayLoseTheDocument) {
    BM25Engine engine;
    ASSERT_TRUE(engine.update_document(1, "gold price"));  // unknown id: a plain add
    ASSERT_TRUE(engine.update_document(1, "silver"));
    EXPECT_EQ(engine.document_count(), 1u);
    // Only "silver" is left: replacing the text also drops "gold" and "price", which no other
    // document uses.
    EXPECT_EQ(engine.term_count(), 1u);
    EXPECT_TRUE(engine.search("gold", 10, 0.0f)->empty());

    // The old text is gone even though the new one is refused, so a failed update of a known id
    // leaves the document out of the index. Callers that need the old text must keep it
    // themselves.
    const auto failed = engine.update_document(1, "the and of");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::InvalidDocument);
    EXPECT_EQ(failed.error().message, "No valid terms in document");
    EXPECT_EQ(engine.document_count(), 0u);
}

TEST(BM25Engine, RemovalLeavesTheSameIndexAsNeverAdding) {
    BM25Engine churned;
    BM25Engine fresh;
    const auto corpus = random_corpus(11, 60);
    uint64_t position = 0;
    for (const auto& [id, text] : corpus) {
        // Positions 0, 3, 6 and so on are added to `churned` only. The counter advances for
        // refused texts as well, so the second loop, walking the same map, picks the same
        // documents.
        const bool keep = position++ % 3 != 0;
        if (!churned.add_document(id, text)) continue;
        if (keep) ASSERT_TRUE(fresh.add_document(id, text));
    }
    position = 0;
    for (const auto& [id, text] : corpus) {
        // A text refused earlier is not in the index, so its removal fails; the result is dropped
        // on purpose.
        if (position++ % 3 == 0) (void)churned.remove_document(id);
    }
    EXPECT_EQ(churned.document_count(), fresh.document_count());
    EXPECT_EQ(churned.term_count(), fresh.term_count());
    // Exact equality requires that removal takes back precisely the lengths that were added.
    EXPECT_EQ(churned.average_document_length(), fresh.average_document_length());
    const auto a = churned.search("gold rally bullish inflation", 1000, 0.0f);
    const auto b = fresh.search("gold rally bullish inflation", 1000, 0.0f);
    ASSERT_TRUE(a && b);
    // Hits are compared by id, so this test says nothing about their order.
    std::map<uint64_t, float> sa, sb;
    for (const auto& hit : *a) sa[hit.id] = hit.score;
    for (const auto& hit : *b) sb[hit.id] = hit.score;
    EXPECT_EQ(sa, sb);

    // Two thirds of the ids at most are still present; removing the others again fails without
    // effect.
    for (const auto& [id, text] : corpus) (void)churned.remove_document(id);
    EXPECT_EQ(churned.document_count(), 0u);
    EXPECT_EQ(churned.term_count(), 0u);
    // An emptied index must report 0, not the NaN of 0/0.
    EXPECT_EQ(churned.average_document_length(), 0.0f);
}

// Removed documents hand their internal numbering to later ones; a search after that churn must
// see only the documents now indexed, with the formula's bits and matched terms.
TEST(BM25Engine, DocumentsAddedAfterRemovalsScoreToTheBit) {
    const BM25Config config;
    BM25Engine engine(config);
    std::map<uint64_t, std::string> indexed;
    for (const auto& [id, text] : random_corpus(5, 80)) {
        if (engine.add_document(id, text)) indexed[id] = text;
    }
    // Searching once before the churn means that nothing the engine may keep from a search can
    // leak into the answer checked below.
    ASSERT_TRUE(engine.search("gold rally spot", 1000, 0.0f));
    // Removes every second document: erase returns the next one, which is then stepped over. Of
    // ids a, b, c, d, a and c go.
    for (auto doc = indexed.begin(); doc != indexed.end();) {
        ASSERT_TRUE(engine.remove_document(doc->first));
        doc = indexed.erase(doc);
        if (doc != indexed.end()) ++doc;
    }
    for (const auto& [id, text] : random_corpus(6, 60)) {
        // Ids from random_corpus are below 100000, so the shift keeps the new documents apart from
        // the survivors.
        if (!indexed.contains(id + 100000) && engine.add_document(id + 100000, text)) {
            indexed[id + 100000] = text;
        }
    }
    const std::string query = "gold rally spot Fed inflation";
    const auto expected = reference_search(indexed, query, config);
    const auto results = engine.search(query, 1000, 0.0f);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), expected.size());
    for (const BM25Result& hit : *results) {
        ASSERT_TRUE(expected.contains(hit.id)) << hit.id;
        EXPECT_EQ(hit.score, expected.at(hit.id).first) << hit.id;
        EXPECT_EQ(hit.matched_terms, expected.at(hit.id).second) << hit.id;
    }
}

struct CutCase {
    std::string name;
    uint64_t k;
    float min_score;
    size_t hits;
};

class BM25Cut : public ::testing::TestWithParam<CutCase> {};

// Documents 1, 2 and 3 contain "price" and document 4 does not, so 3 is the largest possible
// count.
TEST_P(BM25Cut, KAndMinScoreLimitTheHits) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(1, "gold price"));
    ASSERT_TRUE(engine.add_document(2, "silver price"));
    ASSERT_TRUE(engine.add_document(3, "copper price price"));
    ASSERT_TRUE(engine.add_document(4, "nothing matching here"));
    const auto results = engine.search("price", GetParam().k, GetParam().min_score);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), GetParam().hits);
}

// The NaN case depends on how the cut is written: score >= NaN is false and drops every hit, while
// skipping on score < NaN would keep all three.
INSTANTIATE_TEST_SUITE_P(
    Table, BM25Cut,
    ::testing::Values(CutCase{"AllMatches", 10, 0.0f, 3}, CutCase{"KZero", 0, 0.0f, 0},
                      CutCase{"KOne", 1, 0.0f, 1},
                      CutCase{"NegativeMinScoreAddsNoNonMatch", 10, -100.0f, 3},
                      CutCase{"MinScoreAboveAll", 10, 1000.0f, 0},
                      CutCase{"NaNMinScore", 10, std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const auto& info) { return info.param.name; });

// All three documents have two terms and one "price", so their scores are identical. They are
// added as 9, 4, 6, so ranking by insertion order would fail.
TEST(BM25Engine, EqualScoresRankByAscendingId) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(9, "silver price"));
    ASSERT_TRUE(engine.add_document(4, "gold price"));
    ASSERT_TRUE(engine.add_document(6, "copper price"));
    const auto results = engine.search("price", 10, 0.0f);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u);
    // Comparing the first and last is enough, as the scores in between cannot leave that range in
    // a ranked list.
    EXPECT_EQ((*results)[0].score, (*results)[2].score);
    EXPECT_EQ((*results)[0].id, 4u);
    EXPECT_EQ((*results)[1].id, 6u);
    EXPECT_EQ((*results)[2].id, 9u);
    // A valid term that no document holds is an empty success, unlike a query without valid terms.
    EXPECT_TRUE(engine.search("platinum", 10, 0.0f)->empty());
}

using Hit = std::pair<uint64_t, std::pair<float, std::vector<std::string>>>;

// The hits of the reference scores that reach min_score, ranked by score, equal scores by
// ascending id, cut at k.
std::vector<Hit> best_hits(const std::map<uint64_t, std::pair<float, std::vector<std::string>>>& scores,
                           uint64_t k, float min_score) {
    std::vector<Hit> best;
    std::ranges::copy_if(scores, std::back_inserter(best),
                         [&](const Hit& hit) { return hit.second.first >= min_score; });
    // Ids are unique, so score and id together leave no ties and the unstable sort has just one
    // possible outcome.
    std::ranges::sort(best, [](const Hit& a, const Hit& b) {
        return a.second.first > b.second.first ||
               (a.second.first == b.second.first && a.first < b.first);
    });
    // resize would also lengthen the list: without the check, k = 100000 would pad it with empty
    // hits.
    if (best.size() > k) best.resize(k);
    return best;
}

std::vector<Hit> engine_hits(const BM25Engine& engine, const std::string& query, uint64_t k,
                             float min_score) {
    const auto results = engine.search(query, k, min_score);
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void; a failed
    // search is reported and then yields an empty list.
    EXPECT_TRUE(results) << query;
    std::vector<Hit> hits;
    if (results) {
        for (const BM25Result& hit : *results) hits.push_back({hit.id, {hit.score, hit.matched_terms}});
    }
    return hits;
}

// The k best of the full scoring: every document's score from the formula, ranked by score,
// equal scores by ascending id, cut by min_score and k. The search skips documents that cannot
// make the cut; its answer must be this one to the bit, also after churn that reuses internal
// numbers, for any k (up to more than every match) and min_score. The corpus is small words
// drawn from a short list, so most terms are in most documents and equal scores abound.
class BM25TopK : public ::testing::TestWithParam<ScoringCase> {};

TEST_P(BM25TopK, EqualsTheFullScoringRankedAndCut) {
    const BM25Config config = GetParam().config;
    BM25Engine engine(config);
    std::map<uint64_t, std::string> indexed;
    for (const auto& [id, text] : random_corpus(21, 500)) {
        if (engine.add_document(id, text)) indexed[id] = text;
    }
    uint64_t position = 0;
    for (auto doc = indexed.begin(); doc != indexed.end();) {
        // Every fourth document is removed, starting with the first.
        if (position++ % 4 != 0) {
            ++doc;
            continue;
        }
        ASSERT_TRUE(engine.remove_document(doc->first));
        doc = indexed.erase(doc);
    }
    for (const auto& [id, text] : random_corpus(22, 120)) {
        // These ids come from the same range as the first corpus, so an id still in use is
        // skipped, while a removed one may return with a new text.
        if (!indexed.contains(id) && engine.add_document(id, text)) indexed[id] = text;
    }

    // Queries of one to six words with repeats, most of them among the frequent terms.
    const std::vector<std::string> words{"gold", "silver", "rally", "yields", "dollar", "spot",
                                         "Fed",  "ETF",    "the",   "platinum", "trading", "flows"};
    std::mt19937 random(23);
    for (int q = 0; q < 150; ++q) {
        std::string query;
        // n is drawn once, in the loop's initialiser, and lies between 1 and 6.
        for (uint32_t w = 0, n = 1 + random() % 6; w < n; ++w) query += words[random() % words.size()] + " ";
        // A query of nothing but stop words is an error to the engine, so it has no ranking to
        // compare.
        if (tokenize(query, config).empty()) continue;
        const auto scores = reference_search(indexed, query, config);
        // This is the score of the document halfway through the ids, not the median score. Being a
        // score that really occurs, it tests that a hit exactly at min_score is kept. A query such
        // as "platinum" alone matches nothing and falls back to 0.
        const float middle = scores.empty() ? 0.0f : std::next(scores.begin(), scores.size() / 2)->second.first;
        for (const uint64_t k : {uint64_t{1}, uint64_t{3}, uint64_t{10}, uint64_t{60}, uint64_t{100000}}) {
            for (const float min_score : {0.0f, middle}) {
                // The comparison covers ids, scores, matched terms and order at once.
                ASSERT_EQ(engine_hits(engine, query, k, min_score), best_hits(scores, k, min_score))
                    << query << " k " << k << " min_score " << min_score;
            }
        }
    }
}

// Parameters whose contributions can be zero or negative take the path that scores every
// posting; they must rank the same way.
INSTANTIATE_TEST_SUITE_P(
    Configs, BM25TopK,
    ::testing::Values(ScoringCase{"Defaults", {}},
                      ScoringCase{"NoLengthNormalisation", {.k1 = 0.5f, .b = 0.0f}},
                      ScoringCase{"BinaryTermFrequency", {.k1 = 0.0f, .b = 1.0f}},
                      ScoringCase{"NegativeK1", {.k1 = -0.4f, .b = 0.75f}},
                      ScoringCase{"BAboveOne", {.k1 = 1.2f, .b = 1.6f}}),
    [](const auto& info) { return info.param.name; });

// A rare term in every `gap`-th document and a common one in all: once the k best are held, the
// common term is only looked up for the documents the rare one brings, jumping `gap` postings
// at a time (short steps, galloping, binary searches), in both its single and repeated lists.
class BM25Seek : public ::testing::TestWithParam<int> {};

TEST_P(BM25Seek, FarLookupsScoreToTheBit) {
    const int gap = GetParam();
    BM25Engine engine;
    std::map<uint64_t, std::string> indexed;
    for (int d = 0; d < 3000; ++d) {
        std::string text = d % 3 == 0 ? "gold gold futures" : "gold futures";
        // Zero to six extra words vary the document length in a repeating pattern, so many scores
        // tie and the cut at k often depends on the ids.
        for (int w = 0; w < d % 7; ++w) text += " spot";
        // For an even gap every such d is even, so "comex" always appears twice; only gaps 9 and
        // 17 mix single and double occurrences.
        if (d % gap == 0) text += d % 2 == 0 ? " comex comex" : " comex";
        ASSERT_TRUE(engine.add_document(static_cast<uint64_t>(d) + 1, text));
        indexed[static_cast<uint64_t>(d) + 1] = text;
    }
    for (const std::string query : {"comex gold", "gold comex spot"}) {
        // The empty config stands for the defaults, matching the engine constructed without
        // arguments.
        const auto scores = reference_search(indexed, query, {});
        for (const uint64_t k : {uint64_t{1}, uint64_t{5}, uint64_t{40}}) {
            ASSERT_EQ(engine_hits(engine, query, k, 0.0f), best_hits(scores, k, 0.0f))
                << query << " k " << k;
        }
    }
}

// Gap 700 leaves "comex" in just five documents (d = 0, 700, 1400, 2100, 2800), so k = 40 must be
// filled up with documents that lack it; gap 2 puts it in 1500.
INSTANTIATE_TEST_SUITE_P(Gaps, BM25Seek, ::testing::Values(2, 8, 9, 17, 40, 700));

// The query has 81 terms: "w70" is the 71st and "gold" the last. Both lie past position 64, so
// recording matches in a single 64-bit mask would lose or confuse them.
TEST(BM25Engine, MatchedTermsBeyondSixtyFourQueryTerms) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(1, "gold"));
    ASSERT_TRUE(engine.add_document(2, "w70"));
    std::string query;
    for (int i = 0; i < 80; ++i) query += "w" + std::to_string(i) + " ";
    query += "gold";
    const auto results = engine.search(query, 10, 0.0f);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    for (const BM25Result& hit : *results) {
        EXPECT_EQ(hit.matched_terms,
                  std::vector<std::string>{hit.id == 1 ? "gold" : "w70"});
    }
}

}  // namespace
}  // namespace qlt::hybrid
