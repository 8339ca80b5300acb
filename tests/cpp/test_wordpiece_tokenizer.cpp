/*
 * Checks that a word-piece tokenizer turns text into the expected vocabulary ids and refuses
 * malformed vocabulary files with exact messages. The encoding tests share a fixture that writes a
 * tiny vocabulary to a temporary directory, loads it, and maps the returned ids back to token
 * strings so that expectations stay readable. Two tables drive the parameterised tests, one of
 * texts with their pieces and one of bad file contents with their errors. The last tests cover
 * paths that hold no usable file, and a file with different line endings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "embedding/wordpiece_tokenizer.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using Tokens = std::vector<std::string>;

// A vocabulary small enough to reason about every case by hand.
const Tokens kVocabulary = {
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "un", "##aff", "##able", "gold", "##en", "##s", "cafe",
    ",", ".", "!", "2", "6", "##50", "5", "##0", "a", "##a", "\xE4\xB8\xAD" /* 中 */,
    "\xE1\x84\x92" /* U+1112 */, "##\xE1\x85\xA1" /* U+1161 */, "##\xE1\x86\xAB" /* U+11AB */,
    "\xF0\x9D\x85\xA5\xF0\x9D\x85\xAD" /* U+1D165 U+1D16D */};

// Ends every token with line_end, the last one included, so a token's index in the list is also
// its zero-based line in the file.
std::string lines(const Tokens& tokens, const std::string& line_end = "\n") {
    std::string text;
    for (const std::string& token : tokens) text += token + line_end;
    return text;
}

class TinyVocabulary : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_file(directory_ / "vocab.txt", lines(kVocabulary));
        auto loaded = WordPieceTokenizer::load(directory_ / "vocab.txt");
        // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference
        // tokenizer_ without checking it.
        ASSERT_TRUE(loaded) << loaded.error().message;
        tokenizer_.emplace(std::move(*loaded));
    }

    // The tokens of the ids, to compare readably.
    Tokens tokens_of(std::string_view text) const {
        Tokens tokens;
        // An id outside the vocabulary, even a negative one cast to a huge size_t, makes at()
        // throw and fails the test instead of reading past the list.
        for (int32_t id : tokenizer_->encode(text)) tokens.push_back(kVocabulary.at(size_t(id)));
        return tokens;
    }

    testing::TempDirectory directory_;
    // Optional because the tokenizer comes from load(), which can run only after SetUp has written
    // the file.
    std::optional<WordPieceTokenizer> tokenizer_;
};

TEST_F(TinyVocabulary, SpecialTokenIdsAreTheirLineNumbers) {
    EXPECT_EQ(tokenizer_->pad_id(), 0);
    EXPECT_EQ(tokenizer_->unk_id(), 1);
    EXPECT_EQ(tokenizer_->cls_id(), 2);
    EXPECT_EQ(tokenizer_->sep_id(), 3);
}

struct EncodeCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and use only
    // letters and digits.
    std::string name;
    std::string text;
    Tokens tokens;
};

// TinyVocabulary already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Encode : public TinyVocabulary, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(Encode, GivesThePiecesOfTheText) { EXPECT_EQ(tokens_of(GetParam().text), GetParam().tokens); }

const std::string k100 = std::string(100, 'a');
// Builds the pieces of a word of count letters "a": for 3 it gives "a", "##a", "##a", since resize
// fills only the new places.
Tokens a_pieces(size_t count) {
    Tokens pieces{"a"};
    pieces.resize(count, "##a");
    return pieces;
}

// No [CLS] or [SEP] is expected around the pieces, so empty text gives an empty list. One
// unmatched part turns a whole word into a single [UNK]: "goldx" does not keep its "gold". The
// 101-letter word is unknown for its length alone, as its pieces exist. U+1D165 sorts before
// U+1D16D in canonical order, even across an accent that is then stripped, but a grapheme joiner
// blocks the reordering. Some literals are split, as in "\x8B" "affable", because a hex escape
// would otherwise swallow the following letters a, f and f.
INSTANTIATE_TEST_SUITE_P(
    Table, Encode,
    ::testing::Values(
        EncodeCase{"Empty", "", {}},
        EncodeCase{"OnlySpaces", " \t\r\n \xE3\x80\x80 ", {}},
        EncodeCase{"Continuations", "unaffable golden", {"un", "##aff", "##able", "gold", "##en"}},
        EncodeCase{"LongestMatchFirst", "golds", {"gold", "##s"}},
        EncodeCase{"UnknownWord", "silver", {"[UNK]"}},
        EncodeCase{"UnmatchedTailMakesTheWholeWordUnknown", "goldx gold", {"[UNK]", "gold"}},
        EncodeCase{"UpperCase", "GOLDEN Gold", {"gold", "##en", "gold"}},
        EncodeCase{"PrecomposedAccent", "CAF\xC3\x89 caf\xC3\xA9", {"cafe", "cafe"}},
        EncodeCase{"CombiningAccent", "cafe\xCC\x81", {"cafe"}},
        EncodeCase{"Number", "2,650.50", {"2", ",", "6", "##50", ".", "5", "##0"}},
        EncodeCase{"AsciiPunctuation", "gold!!", {"gold", "!", "!"}},
        EncodeCase{"AsciiSymbolsSplitToo", "gold$gold^a", {"gold", "[UNK]", "gold", "[UNK]", "a"}},
        EncodeCase{"UnicodePunctuation", "gold\xE2\x80\x94gold\xC2\xBF", {"gold", "[UNK]", "gold", "[UNK]"}},
        EncodeCase{"Ideographs", "gold\xE4\xB8\xAD\xE6\x96\x87gold", {"gold", "\xE4\xB8\xAD", "[UNK]", "gold"}},
        EncodeCase{"HangulDecomposesToJamo", "\xED\x95\x9C",
                   {"\xE1\x84\x92", "##\xE1\x85\xA1", "##\xE1\x86\xAB"}},
        EncodeCase{"SpacingMarksInCanonicalOrder", "\xF0\x9D\x85\xAD\xF0\x9D\x85\xA5",
                   {"\xF0\x9D\x85\xA5\xF0\x9D\x85\xAD"}},
        EncodeCase{"StrippedMarkInsideTheRun", "\xF0\x9D\x85\xAD\xCC\x81\xF0\x9D\x85\xA5",
                   {"\xF0\x9D\x85\xA5\xF0\x9D\x85\xAD"}},
        EncodeCase{"GraphemeJoinerEndsTheRun", "\xF0\x9D\x85\xAD\xCD\x8F\xF0\x9D\x85\xA5", {"[UNK]"}},
        EncodeCase{"ControlAndFormatCharactersVanish", "go\x01ld un\xE2\x80\x8B" "affable",
                   {"gold", "un", "##aff", "##able"}},
        EncodeCase{"UnicodeSpacesSeparate", "gold\xC2\xA0gold\xE2\x80\xA8gold", {"gold", "gold", "gold"}},
        EncodeCase{"WordOf100CodePoints", k100, a_pieces(100)},
        EncodeCase{"WordOver100CodePoints", k100 + "a gold", {"[UNK]", "gold"}},
        EncodeCase{"InvalidBytesVanish", "go\xFFld un\xC3" "affable", {"gold", "un", "##aff", "##able"}},
        EncodeCase{"SurrogateAndOverlongVanish", "go\xED\xA0\x80ld \xC0\xAF", {"gold"}},
        EncodeCase{"TruncatedSequenceAtTheEnd", "gold \xE4\xB8", {"gold"}}),
    [](const auto& info) { return info.param.name; });

struct VocabularyCase {
    std::string name;
    std::string content;
    std::string message;  // what the error says after the path
};

class BadVocabulary : public ::testing::TestWithParam<VocabularyCase> {};

// Compares the full message, path included, so a change of wording in the loader must be matched
// here.
TEST_P(BadVocabulary, IsRefusedWithAClearError) {
    testing::TempDirectory directory;
    testing::write_file(directory / "vocab.txt", GetParam().content);
    auto loaded = WordPieceTokenizer::load(directory / "vocab.txt");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Vocabulary file " + directory.file("vocab.txt") + GetParam().message);
}

const std::string kSpecials = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BadVocabulary,
    ::testing::Values(
        VocabularyCase{"WithoutCls", "[PAD]\n[UNK]\n[SEP]\ngold\n", " lacks the special token [CLS]"},
        VocabularyCase{"WithoutPad", "[UNK]\n[CLS]\n[SEP]\n", " lacks the special token [PAD]"},
        VocabularyCase{"EmptyLine", kSpecials + "gold\n\nsilver\n", " line 6 is empty"},
        VocabularyCase{"InvalidUtf8", kSpecials + "go\xFFld\n", " line 5 is not valid UTF-8"},
        VocabularyCase{"RepeatedToken", kSpecials + "gold\n[UNK]\n", " line 6 repeats the token \"[UNK]\" of line 2"}),
    [](const auto& info) { return info.param.name; });

TEST(VocabularyFile, MissingEmptyOrNotAFileIsRefused) {
    testing::TempDirectory directory;
    // Must run before the file is written below, while the directory is still empty.
    auto missing = WordPieceTokenizer::load(directory / "vocab.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Vocabulary file not found: " + directory.file("vocab.txt"));

    testing::write_file(directory / "vocab.txt", "");
    auto empty = WordPieceTokenizer::load(directory / "vocab.txt");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Vocabulary file is empty: " + directory.file("vocab.txt"));

    auto folder = WordPieceTokenizer::load(directory.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "Vocabulary path is not a regular file: " + directory.path().string());
}

TEST(VocabularyFile, ByteOrderMarkCrLfLinesAndNoFinalLineEndReadLikeThePlainFile) {
    testing::TempDirectory directory;
    std::string crlf = "\xEF\xBB\xBF" + lines(kVocabulary, "\r\n");
    // Drops the final "\r\n", leaving the last token without a line end.
    crlf.resize(crlf.size() - 2);
    testing::write_file(directory / "vocab.txt", crlf);
    auto loaded = WordPieceTokenizer::load(directory / "vocab.txt");
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto last = static_cast<int32_t>(kVocabulary.size() - 1);
    EXPECT_EQ(loaded->pad_id(), 0);
    // The first pieces show that ids have not shifted, and last, 25 here, that the unterminated
    // final line was read as a token.
    EXPECT_EQ(loaded->encode("unaffable \xF0\x9D\x85\xA5\xF0\x9D\x85\xAD"), (std::vector<int32_t>{4, 5, 6, last}));
}

}  // namespace
}  // namespace qlt
