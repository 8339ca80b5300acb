#include <gtest/gtest.h>

#include "embedding/piece_trie.hpp"

namespace qlt {
namespace {

struct PrefixCase {
    std::string text;
    size_t length;
    int32_t id;
};

class LongestPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(LongestPrefix, IsTheLongestPieceThatStartsTheText) {
    // Pieces that are prefixes of each other, and bytes on both sides of 0x80.
    const PieceTrie trie({{"a", 0}, {"ab", 1}, {"abcd", 2}, {"b", 3}, {"\xC3\xA9", 4}, {"\xC3\xA9t\xC3\xA9", 5}, {"~", 6}});
    const PieceTrie::Match match = trie.longest_prefix(GetParam().text);
    EXPECT_EQ(match.length, GetParam().length);
    if (match.length > 0) EXPECT_EQ(match.id, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongestPrefix,
    ::testing::Values(PrefixCase{"", 0, 0}, PrefixCase{"x", 0, 0}, PrefixCase{"a", 1, 0},
                      PrefixCase{"abc", 2, 1},  // "abcd" is longer than the text: "ab"
                      PrefixCase{"abcde", 4, 2}, PrefixCase{"ba", 1, 3}, PrefixCase{"~~", 1, 6},
                      PrefixCase{"\xC3\xA9t\xC3\xA9s", 5, 5}, PrefixCase{"\xC3\xA9tat", 2, 4},
                      PrefixCase{"\xC3", 0, 0}));

TEST(PieceTrie, WithoutPiecesMatchesNothing) {
    EXPECT_EQ(PieceTrie({}).longest_prefix("anything").length, 0u);
}

}  // namespace
}  // namespace qlt
