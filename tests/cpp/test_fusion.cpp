/*
 * Checks how a ranked list of vector hits and a ranked list of lexical hits are merged into one
 * list, for each fusion method and for values that name no method. Small builders make the hits,
 * combine runs them through a new engine, and scores_by_id turns the result into a map so that
 * scores can be compared apart from their order. Many expected scores are compared for exact float
 * equality, so their expressions follow the engine's order of arithmetic and should not be
 * simplified.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fusion/hybrid_search_engine.hpp"

namespace qlt::hybrid {
namespace {

QueryResult vector_hit(uint64_t id, float score, bool with_metadata = false) {
    QueryResult hit{.id = id, .distance = 1.0f - score, .score = score};
    if (with_metadata) hit.metadata = Metadata{.id = id, .date = "2025-01-15"};
    return hit;
}

BM25Result lexical_hit(uint64_t id, float score, std::vector<std::string> terms = {}) {
    return BM25Result{.id = id, .score = score, .matched_terms = std::move(terms)};
}

// Only the method is set, so the weights and the rank constant are the engine's defaults. The
// check on results does not stop the test before they are dereferenced.
std::vector<HybridResult> combine(FusionMethod method, const std::vector<QueryResult>& vectors,
                                  const std::vector<BM25Result>& lexical, uint64_t k = 10) {
    const HybridSearchEngine engine(HybridSearchConfig{.fusion = method});
    auto results = engine.combine(vectors, lexical, k);
    EXPECT_TRUE(results);
    return *results;
}

std::map<uint64_t, float> scores_by_id(const std::vector<HybridResult>& results) {
    std::map<uint64_t, float> scores;
    for (const HybridResult& r : results) scores[r.id] = r.combined_score;
    return scores;
}

// Vector hits 1 (0.9) and 2 (0.8); lexical hits 2 (3.0) and 3 (1.5); default weights.
const std::vector<QueryResult> kVectors{vector_hit(1, 0.9f, true), vector_hit(2, 0.8f, true)};
const std::vector<BM25Result> kLexical{lexical_hit(2, 3.0f, {"gold", "rally"}),
                                       lexical_hit(3, 1.5f, {"rally"})};

struct ExampleCase {
    std::string name;
    FusionMethod method;
    std::map<uint64_t, float> scores;
};

class FusionExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(FusionExample, ScoresAndRanksTheThreeIds) {
    const auto results = combine(GetParam().method, kVectors, kLexical);
    ASSERT_EQ(results.size(), 3u);
    // Id 2 is in both lists and wins under all five methods, although it is only second among the
    // vector hits.
    EXPECT_EQ(results[0].id, 2u);
    EXPECT_EQ(results[1].id, 1u);
    EXPECT_EQ(results[2].id, 3u);
    EXPECT_EQ(scores_by_id(results), GetParam().scores);

    for (const HybridResult& r : results) {
        // The result carries the raw input scores, not the normalised ones, and 0 for a list that
        // lacks the id. Metadata comes with the vector hits, so id 3, found only by the lexical
        // search, has none.
        EXPECT_EQ(r.vector_score, r.id == 3 ? 0.0f : (r.id == 1 ? 0.9f : 0.8f));
        EXPECT_EQ(r.lexical_score, r.id == 1 ? 0.0f : (r.id == 2 ? 3.0f : 1.5f));
        EXPECT_EQ(r.metadata.has_value(), r.id != 3);
        if (r.metadata) EXPECT_EQ(r.metadata->id, r.id);
    }
    EXPECT_EQ(results[0].matched_keywords, (std::vector<std::string>{"gold", "rally"}));
    EXPECT_TRUE(results[1].matched_keywords.empty());
    EXPECT_EQ(results[2].matched_keywords, std::vector<std::string>{"rally"});
}

// RRF adds 1 / (60 + rank) per list, with ranks from 1. The weighted sum uses 0.7 and 0.3 on
// scores divided by their list's maximum. CombMNZ multiplies the CombSUM score by the number of
// lists that matched, here 2 for id 2. Borda gives 2 points for first and 1 for second place in a
// list of two, so id 2 gets 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, FusionExample,
    ::testing::Values(
        ExampleCase{"RRF", FusionMethod::RRF,
                    {{1, 1.0f / 61.0f}, {2, 1.0f / 62.0f + 1.0f / 61.0f}, {3, 1.0f / 62.0f}}},
        ExampleCase{"WeightedSum", FusionMethod::WeightedSum,
                    {{1, (0.9f / 0.9f) * 0.7f + 0.0f * 0.3f},
                     {2, (0.8f / 0.9f) * 0.7f + (3.0f / 3.0f) * 0.3f},
                     {3, 0.0f * 0.7f + (1.5f / 3.0f) * 0.3f}}},
        ExampleCase{"CombSUM", FusionMethod::CombSUM,
                    {{1, 1.0f}, {2, 1.0f + 0.8f / 0.9f}, {3, 0.5f}}},
        ExampleCase{"CombMNZ", FusionMethod::CombMNZ,
                    {{1, 1.0f}, {2, (1.0f + 0.8f / 0.9f) * 2.0f}, {3, 0.5f}}},
        ExampleCase{"Borda", FusionMethod::Borda, {{1, 2.0f}, {2, 3.0f}, {3, 1.0f}}}),
    [](const auto& info) { return info.param.name; });

TEST(Fusion, ExampleScoresAgreeWithTheirValuesToSevenDigits) {
    const auto near = [](FusionMethod method, uint64_t id) {
        return scores_by_id(combine(method, kVectors, kLexical)).at(id);
    };
    EXPECT_NEAR(near(FusionMethod::RRF, 2), 0.0325225, 1e-7);
    EXPECT_NEAR(near(FusionMethod::WeightedSum, 2), 0.9222222, 1e-7);
    EXPECT_NEAR(near(FusionMethod::CombSUM, 2), 1.8888890, 1e-7);
    // Floats between 2 and 4 are about 2.4e-7 apart, so the tolerance of 1e-7 used above would be
    // finer than the type can represent here.
    EXPECT_NEAR(near(FusionMethod::CombMNZ, 2), 3.7777779, 1e-6);
}

// Takes plain integers instead of FusionMethod so that 5 and -1, which name no method, go through
// the same size checks.
class FusionEveryMethod : public ::testing::TestWithParam<int> {};

TEST_P(FusionEveryMethod, EmptyInputsAndK) {
    const auto method = static_cast<FusionMethod>(GetParam());
    for (uint64_t k : {0ull, 1ull, 10ull}) EXPECT_TRUE(combine(method, {}, {}, k).empty());
    EXPECT_TRUE(combine(method, kVectors, kLexical, 0).empty());
    EXPECT_EQ(combine(method, kVectors, kLexical, 2).size(), 2u);
    // Four hits give three results because id 2 is merged; a k beyond that adds nothing.
    EXPECT_EQ(combine(method, kVectors, kLexical, 1000).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Methods, FusionEveryMethod, ::testing::Values(0, 1, 2, 3, 4, 5, -1));

TEST(Fusion, UnknownMethodScoresZero) {
    for (int value : {5, -1, 1000}) {
        for (const HybridResult& r : combine(static_cast<FusionMethod>(value), kVectors, kLexical)) {
            EXPECT_EQ(r.combined_score, 0.0f);
        }
    }
}

TEST(Fusion, OneEmptyList) {
    EXPECT_EQ(scores_by_id(combine(FusionMethod::RRF, {}, kLexical)),
              (std::map<uint64_t, float>{{2, 1.0f / 61.0f}, {3, 1.0f / 62.0f}}));
    EXPECT_EQ(scores_by_id(combine(FusionMethod::WeightedSum, kVectors, {})),
              (std::map<uint64_t, float>{{1, 1.0f * 0.7f}, {2, (0.8f / 0.9f) * 0.7f}}));
}

// The maximum of the vector list is -0.25, so its scores are added undivided, while the lexical
// 2.0 becomes 1. In CombMNZ a negative score enters the sum but does not count as a match: id 1 is
// multiplied by 0, id 2 by 1.
TEST(Fusion, NegativeVectorScoresAreNotNormalised) {
    const std::vector<QueryResult> negative{vector_hit(1, -0.5f), vector_hit(2, -0.25f)};
    EXPECT_EQ(scores_by_id(combine(FusionMethod::CombSUM, negative, {lexical_hit(2, 2.0f)})),
              (std::map<uint64_t, float>{{1, -0.5f}, {2, 1.0f - 0.25f}}));
    EXPECT_EQ(scores_by_id(combine(FusionMethod::CombMNZ, negative, {lexical_hit(2, 2.0f)})),
              (std::map<uint64_t, float>{{1, 0.0f}, {2, 1.0f - 0.25f}}));
}

TEST(Fusion, RepeatedIdKeepsItsLaterOccurrence) {
    // Id 1 stands at ranks 1 and 3, and the later one decides: RRF gives 1 / 63 and the score is
    // 0.3. Id 2 keeps rank 2, as the repeat does not close up the ranks. Borda likewise counts all
    // three entries, so id 2 gets 2 points and id 1 gets 1.
    const std::vector<QueryResult> vectors{vector_hit(1, 0.9f), vector_hit(2, 0.8f),
                                           vector_hit(1, 0.3f)};
    const auto rrf = combine(FusionMethod::RRF, vectors, {});
    EXPECT_EQ(scores_by_id(rrf), (std::map<uint64_t, float>{{1, 1.0f / 63.0f}, {2, 1.0f / 62.0f}}));
    for (const HybridResult& r : rrf) EXPECT_EQ(r.vector_score, r.id == 1 ? 0.3f : 0.8f);
    // CombSUM normalises by the largest score as passed in, repeats included.
    EXPECT_EQ(scores_by_id(combine(FusionMethod::CombSUM, vectors, {})),
              (std::map<uint64_t, float>{{1, 0.3f / 0.9f}, {2, 0.8f / 0.9f}}));
    // WeightedSum normalises over the merged entries.
    EXPECT_EQ(scores_by_id(combine(FusionMethod::WeightedSum, vectors, {})),
              (std::map<uint64_t, float>{{1, (0.3f / 0.8f) * 0.7f}, {2, 1.0f * 0.7f}}));
    EXPECT_EQ(scores_by_id(combine(FusionMethod::Borda, vectors, {})),
              (std::map<uint64_t, float>{{1, 1.0f}, {2, 2.0f}}));
}

TEST(Fusion, NaNScoreRanksLastAndIsSkippedByTheMaximum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<QueryResult> vectors;
    // Ids divisible by 3 get NaN: 13 of the 40, which leaves 27 real scores for the front of the
    // list.
    for (uint64_t id = 1; id <= 40; ++id) vectors.push_back(vector_hit(id, id % 3 ? 0.5f : nan));
    const auto results = combine(FusionMethod::CombSUM, vectors, {}, 100);
    ASSERT_EQ(results.size(), 40u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(std::isnan(results[i].combined_score), i >= 27) << i;
        // 0.5 / 0.5 = 1. Had a NaN become the maximum, dividing by it would have turned these
        // scores into NaN as well.
        if (i < 27) EXPECT_EQ(results[i].combined_score, 1.0f);
    }
}

TEST(Fusion, RerankChangesNothing) {
    for (bool rerank : {true, false}) {
        const HybridSearchEngine engine(HybridSearchConfig{.rerank = rerank});
        EXPECT_EQ(scores_by_id(*engine.combine(kVectors, kLexical, 10)),
                  scores_by_id(combine(FusionMethod::RRF, kVectors, kLexical)));
    }
}

TEST(Fusion, StaticFormulas) {
    EXPECT_EQ(HybridSearchEngine::weighted_sum(1.0f, 0.0f, 0.7f), 0.7f);
    // The third argument weights the first score and its complement the second: 0.25 * 0.5 + 0.75
    // * 2 = 1.625.
    EXPECT_EQ(HybridSearchEngine::weighted_sum(0.5f, 2.0f, 0.25f), 0.75f * 2.0f + 0.5f * 0.25f);
    EXPECT_EQ(HybridSearchEngine::reciprocal_rank_fusion(1, 1, 60), 2.0f / 61.0f);
    EXPECT_NEAR(HybridSearchEngine::reciprocal_rank_fusion(1, 1, 60), 0.0327869, 1e-7);
    // Rank 0 with constant 0 divides by zero, which in float arithmetic gives infinity and not an
    // error; callers need ranks that start at 1.
    EXPECT_EQ(HybridSearchEngine::reciprocal_rank_fusion(0, 1, 0),
              std::numeric_limits<float>::infinity());
    EXPECT_EQ(HybridSearchEngine::comb_sum(0.25f, 0.5f), 0.75f);
    EXPECT_EQ(HybridSearchEngine::comb_mnz(0.5f, 0.5f, 2), 2.0f);
    EXPECT_EQ(HybridSearchEngine::comb_mnz(0.5f, 0.5f, 0), 0.0f);
}

}  // namespace
}  // namespace qlt::hybrid
