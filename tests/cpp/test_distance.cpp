// Distance kernels against a reference written from the summation rules: eight lanes each
// accumulated with an exactly rounded fused multiply-add (std::fmaf), pairwise lane reduction,
// then a sequential tail with a separately rounded multiply and add; and the batched kernels
// against the single ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "core/distance.hpp"
#include "core/usable_vector.hpp"

namespace qlt {
namespace {

// A plain scalar model of the kernels. Its results are compared by bits, so the order of additions
// and the places where rounding happens are part of the contract: an algebraically equal rewrite
// can change the last bit and fail the tests.
struct Reference {
    // Round-trip through volatile so the compiler cannot fuse the tail's multiply and add.
    static float mul(float a, float b) { volatile float p = a * b; return p; }

    // Lanes four apart are added first, then neighbouring pairs: ((0+4)+(1+5)) + ((2+6)+(3+7)).
    // Floating-point addition is not associative, so another order may round differently.
    static float reduce(const float lanes[8]) {
        const float p0 = lanes[0] + lanes[4], p1 = lanes[1] + lanes[5];
        const float p2 = lanes[2] + lanes[6], p3 = lanes[3] + lanes[7];
        return (p0 + p1) + (p2 + p3);
    }

    // Whole blocks of eight go through the lanes and the rest is added one by one to the reduced
    // sum. With 13 values, indexes 0 to 7 fill the lanes once and 8 to 12 form the tail; with 7
    // values the lanes stay zero and the tail does all the work.
    static float dot(const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size() || a.empty()) return 0.0f;
        float lanes[8] = {};
        size_t i = 0;
        for (; i + 8 <= a.size(); i += 8)
            for (int l = 0; l < 8; ++l) lanes[l] = std::fmaf(a[i + l], b[i + l], lanes[l]);
        float s = reduce(lanes);
        for (; i < a.size(); ++i) s = s + mul(a[i], b[i]);
        return s;
    }

    static float l2sq(const std::vector<float>& a, const std::vector<float>& b) {
        // Unequal lengths give the largest float, so such a pair ranks as far apart. This test
        // comes before the one for empty input, so an empty vector against a non-empty one also
        // gets that value, not 0.
        if (a.size() != b.size()) return 3.4028235e38f;
        if (a.empty()) return 0.0f;
        float lanes[8] = {};
        size_t i = 0;
        for (; i + 8 <= a.size(); i += 8)
            for (int l = 0; l < 8; ++l) {
                // The difference is rounded to a float before it is squared; only the squaring and
                // the addition to the lane are fused.
                const float d = a[i + l] - b[i + l];
                lanes[l] = std::fmaf(d, d, lanes[l]);
            }
        float s = reduce(lanes);
        for (; i < a.size(); ++i) {
            const float d = a[i] - b[i];
            s = s + mul(d, d);
        }
        return s;
    }

    // One minus the cosine of the angle, so 0 means the same direction and 2 the opposite one.
    // Both norms come from dot, and so carry its rounding.
    static float cosine(const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size() || a.empty()) return 1.0f;
        const float na = std::sqrt(dot(a, a)), nb = std::sqrt(dot(b, b));
        // A norm this small would make the division meaningless, or 0/0 for a zero vector, which
        // is NaN. The fixed answer 1 is the distance of vectors at right angles.
        if (na < 1e-9f || nb < 1e-9f) return 1.0f;
        return 1.0f - dot(a, b) / (nb * na);
    }
};

// The view is built from a pointer into v, so v must outlive it and must not be resized while it
// is in use.
VectorView view(const std::vector<float>& v) { return {v.data(), static_cast<uint32_t>(v.size())}; }

// The generator is passed by reference and moves on with each call, so successive vectors differ,
// while the fixed seeds in the tests make a run repeatable.
std::vector<float> random_vector(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and it lets a NaN match an
// identical NaN.
void expect_bits(float actual, float expected) {
    EXPECT_EQ(std::bit_cast<uint32_t>(actual), std::bit_cast<uint32_t>(expected))
        << actual << " vs " << expected;
}

TEST(DistanceKernels, MatchReferenceBitForBit) {
    std::mt19937 rng(7);
    std::vector<size_t> lengths;
    // Lengths 0 to 20 cover empty input, a tail without a block, and one block with every possible
    // tail. Around 128 the split is 15 blocks and 7 left over, then 16 blocks, then 16 blocks and
    // 1; 1537 likewise leaves 1 after 192 blocks.
    for (size_t n = 0; n <= 20; ++n) lengths.push_back(n);
    for (size_t n : {127, 128, 129, 512, 1536, 1537}) lengths.push_back(n);
    for (size_t n : lengths) {
        for (int trial = 0; trial < 20; ++trial) {
            const auto a = random_vector(rng, n), b = random_vector(rng, n);
            SCOPED_TRACE(n);
            expect_bits(dot_product(view(a), view(b)), Reference::dot(a, b));
            expect_bits(l2_squared(view(a), view(b)), Reference::l2sq(a, b));
            expect_bits(cosine_distance(view(a), view(b)), Reference::cosine(a, b));
            expect_bits(compute_distance(view(a), view(b), DistanceMetric::L2),
                        std::sqrt(Reference::l2sq(a, b)));
            // The dot product is negated so that, as with the other metrics, a smaller number
            // means a closer pair. For length 0 this makes the expected value -0.0, which
            // expect_bits does not accept as 0.0.
            expect_bits(compute_distance(view(a), view(b), DistanceMetric::DotProduct),
                        -Reference::dot(a, b));
            expect_bits(compute_distance(view(a), view(b), DistanceMetric::L2Squared),
                        Reference::l2sq(a, b));
            // Norms computed beforehand must lead to exactly the same bits as norms computed
            // inside the call, so callers can keep them without changing a result.
            expect_bits(cosine_distance_with_norms(view(a), view(b), norm(view(a)), norm(view(b))),
                        cosine_distance(view(a), view(b)));
        }
    }
}

// Each batched result against the single kernel, for every batch size: overlapping the rows
// must not change any row's bits.
TEST(DistanceKernels, BatchesMatchSingleKernelsBitForBit) {
    std::mt19937 rng(11);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 20; ++n) lengths.push_back(n);
    for (size_t n : {127, 128, 129, 512, 1537}) lengths.push_back(n);
    for (size_t n : lengths) {
        // Each batch size up to kBatchRows is tried, so batches that are not full are covered as
        // well.
        for (size_t count = 1; count <= kBatchRows; ++count) {
            SCOPED_TRACE(testing::Message() << "length " << n << ", rows " << count);
            const auto query = random_vector(rng, n);
            std::vector<std::vector<float>> rows;
            std::vector<const float*> pointers;
            for (size_t r = 0; r < count; ++r) rows.push_back(random_vector(rng, n));
            for (const auto& row : rows) pointers.push_back(row.data());
            // Only the first count entries are compared; the others stay uninitialised and must
            // not be read. At length 0 the row pointers may be null, as data() of an empty vector
            // allows.
            float dots[kBatchRows], squares[kBatchRows];
            dot_product_batch(query.data(), pointers.data(), count, static_cast<uint32_t>(n), dots);
            l2_squared_batch(query.data(), pointers.data(), count, static_cast<uint32_t>(n), squares);
            for (size_t r = 0; r < count; ++r) {
                expect_bits(dots[r], dot_product(view(query), view(rows[r])));
                expect_bits(squares[r], l2_squared(view(query), view(rows[r])));
            }
        }
    }
}

TEST(DistanceKernels, EmptyVectors) {
    const std::vector<float> e;
    expect_bits(dot_product(view(e), view(e)), 0.0f);
    expect_bits(l2_squared(view(e), view(e)), 0.0f);
    expect_bits(compute_distance(view(e), view(e), DistanceMetric::L2), 0.0f);
    // Negating the empty sum 0.0 gives -0.0, and the sign bit is part of what is checked.
    expect_bits(compute_distance(view(e), view(e), DistanceMetric::DotProduct), -0.0f);
    expect_bits(compute_distance(view(e), view(e), DistanceMetric::Cosine), 1.0f);
}

TEST(DistanceKernels, DifferentLengths) {
    const std::vector<float> a{1, 2, 3}, b{1, 2};
    expect_bits(dot_product(view(a), view(b)), 0.0f);
    expect_bits(compute_distance(view(a), view(b), DistanceMetric::DotProduct), -0.0f);
    expect_bits(l2_squared(view(a), view(b)), 3.4028235e38f);
    // L2 takes the root of the largest float, the value for unequal lengths: the root of
    // 3.4028235e38 is about 1.8446743e19.
    expect_bits(compute_distance(view(a), view(b), DistanceMetric::L2), 1.8446743e19f);
    expect_bits(cosine_distance(view(a), view(b)), 1.0f);
}

TEST(DistanceKernels, ZeroNormAndSelfDistances) {
    // Squaring 1e-30 gives 1e-60, which is below the smallest float and becomes 0, so tiny has a
    // computed norm of 0 although none of its values is zero.
    const std::vector<float> zero(13, 0.0f), tiny(13, 1e-30f);
    std::vector<float> unit(13, 0.0f);
    // Index 12 is the last of 13, in the tail after the single block of eight, so these distances
    // depend on the tail being added.
    unit[12] = 1.0f;
    expect_bits(cosine_distance(view(zero), view(unit)), 1.0f);
    expect_bits(cosine_distance(view(unit), view(tiny)), 1.0f);
    expect_bits(compute_distance(view(unit), view(unit), DistanceMetric::L2), 0.0f);
    expect_bits(compute_distance(view(unit), view(unit), DistanceMetric::DotProduct), -1.0f);
}

TEST(DistanceKernels, UnknownMetricIsCosine) {
    std::mt19937 rng(3);
    const auto a = random_vector(rng, 10), b = random_vector(rng, 10);
    // A metric number outside the named ones falls back to cosine instead of failing.
    expect_bits(compute_distance(view(a), view(b), static_cast<DistanceMetric>(77)),
                cosine_distance(view(a), view(b)));
}

// An empty reason means that the values are accepted; otherwise the reason must match word for
// word.
struct UsableCase {
    std::vector<float> values;
    std::optional<std::string_view> reason;
};

constexpr std::string_view kNotFinite = "holds a value that is not finite";
constexpr std::string_view kTooLarge = "has a norm above 2^62 (about 4.6e18), where distances overflow";

// The bound itself is allowed: a single 2^62 passes and 1.001 times that does not. Two values of
// 2^62 are refused because the norm counts, here 2^62.5, and not the single value. Thirteen values
// of 3e38 are each finite, so they are reported as too large rather than as not finite.
TEST(UsableVectors, RefusedWhenADistanceWouldNotBeAFiniteNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<UsableCase> cases = {
        {{}, std::nullopt},
        {{1.0f, -2.0f, 3.0f}, std::nullopt},
        {{0x1p62f}, std::nullopt},
        {std::vector<float>(13, 0x1p62f / 4.0f), std::nullopt},  // squared norm 13/16 of the bound
        {{1.0f, nan}, kNotFinite},
        {{inf, 1.0f}, kNotFinite},
        {{-inf}, kNotFinite},
        {{0x1p62f * 1.001f}, kTooLarge},
        {{0x1p62f, 0x1p62f}, kTooLarge},
        {std::vector<float>(13, 3e38f), kTooLarge},  // the squared norm overflows
    };
    for (const UsableCase& c : cases) EXPECT_EQ(unusable_values(view(c.values)), c.reason) << c.values.size();
}

// Shows why the bound is sufficient. Vectors at the limit have a squared norm of up to 2^124, and
// even the squared distance of 2^126 between opposite ones stays below the float limit of just
// under 2^128.
TEST(UsableVectors, TheLargestAcceptedGiveFiniteDistancesInEveryMetric) {
    std::vector<std::vector<float>> largest(3, std::vector<float>(13, 0.0f));
    largest[0][12] = 0x1p62f;
    largest[1][12] = -0x1p62f;  // opposite: the largest squared L2 distance, 2^126
    largest[2].assign(13, 0x1p62f / 4.0f);
    for (const auto& a : largest) {
        // First makes sure that the vector really is accepted; otherwise finite distances would
        // say nothing about the bound.
        ASSERT_FALSE(unusable_values(view(a)));
        for (const auto& b : largest) {
            for (const auto metric : {DistanceMetric::Cosine, DistanceMetric::L2, DistanceMetric::DotProduct,
                                      DistanceMetric::L2Squared}) {
                EXPECT_TRUE(std::isfinite(compute_distance(view(a), view(b), metric)));
            }
        }
    }
}

}  // namespace
}  // namespace qlt
