/*
 * Checks how Markdown reports become records: the date from the file name, market figures, title,
 * sections, chart links and summary from the text, and then metadata with a content hash. Most
 * tests are tables of input and expected output, run through the parse helper or straight through
 * the extraction functions. The edge rows pin the matching rules, including which of several
 * matches wins and where a match ends. Further tests feed in documents of several megabytes, and
 * check that the ingest's own entry point moves the text and skips the lists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ingest/document_parser.hpp"
#include "ingest/sha256.hpp"

namespace qlt {
namespace {

// A failed parse is reported by the non-fatal EXPECT, and the caller then gets an empty document,
// so its own comparisons go on instead of reading a missing value. The default file name carries
// neither a date nor a word that sets the type.
ParsedDocument parse(const std::string& content, const std::string& file_name = "notes.md") {
    auto document = parse_markdown(content, file_name);
    EXPECT_TRUE(document.has_value());
    return document.value_or(ParsedDocument{});
}

TEST(ParseDate, FirstDigitShapeAnywhere) {
    // The shape is four digits, two and two, with nothing required around it. In "x12024-01-150"
    // the match can't start at the 1, since a fifth digit stands where the dash should be; it
    // starts at 2024 and leaves the final 0 unread.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Weekly_Journal_2024-01-15.md", "2024-01-15"},
        {"2024-13-45", "2024-13-45"},  // not checked as a calendar date
        {"x12024-01-150", "2024-01-15"},
        {"99999-01-01", "9999-01-01"},
        {"a2024-01-15b2025-02-02", "2024-01-15"},
        {"2024-1-15", std::nullopt},
        {"2024-01-1", std::nullopt},
        {"2024/01/15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(extract_date(text), expected) << text;
}

// Fields left out of a row stay empty and are then expected to be absent from the result. The
// designated initialisers in the table must follow the order of declaration here.
struct Figures {
    std::optional<float> gold, silver, dxy, vix, yield_10y, gsr;
    std::optional<std::string> bias;
};

TEST(ParseMarketData, FirstMatchOfEachPattern) {
    const std::pair<std::string, Figures> cases[] = {
        {"Gold: $2,345.60 | Silver: $27.80 | DXY: 104.25 | VIX: 14.2 | 10Y: 4.25% | GSR: 84.4 | "
         "Bias: Bullish",
         {2345.6f, 27.8f, 104.25f, 14.2f, 4.25f, 84.4f, "BULLISH"}},
        {"GOLD $1,2.3.4", {.gold = 12.3f}},  // "1,2.3", commas removed, rest ignored
        {"silver:\n  23.45", {.silver = 23.45f}},  // the gap may span lines
        {"DXY 104.2.5 VIX:.5", {.dxy = 104.2f, .vix = 0.5f}},
        {"dxy 104 vix 20 gsr 80", {}},  // these labels are case-sensitive
        {"10Y: 4.25 % then 10Y 4.5%", {.yield_10y = 4.5f}},  // "%" must follow the number
        {"goldfish gold: 2,000", {.gold = 2000.0f}},  // a label without a number is passed over
        {"Bias: mixed. Bias: bearish", {}},  // first match only
        {"biased view. Bias: bearish", {}},  // first match captures "ed"
        {"bias:neutral", {.bias = "NEUTRAL"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = extract_market_data(text);
        ASSERT_TRUE(parsed) << text;
        const MarketData& data = *parsed;
        // Comparing optionals checks presence as well as value, so a figure found where the row
        // names none also fails. The floats can be compared exactly because both sides are the
        // float nearest to the same decimal text.
        EXPECT_EQ(data.gold_price, expected.gold) << text;
        EXPECT_EQ(data.silver_price, expected.silver) << text;
        EXPECT_EQ(data.dxy, expected.dxy) << text;
        EXPECT_EQ(data.vix, expected.vix) << text;
        EXPECT_EQ(data.yield_10y, expected.yield_10y) << text;
        EXPECT_EQ(data.gsr, expected.gsr) << text;
        EXPECT_EQ(data.bias, expected.bias) << text;
    }
}

TEST(ParseMarketData, ConversionErrorsCarryExactMessages) {
    // Commas and dots count as number text even without a digit. In "Gold, silver" the comma after
    // the label is therefore the match, nothing is left to convert, and the good price further on
    // is not tried. The long numbers fail by size: 1e50 is above the float range and 1e-51 below
    // it.
    const std::tuple<std::string, std::string, Failure> cases[] = {
        {"Gold, silver and platinum. Gold: $2,345", "invalid stof argument", Failure::BadArgument},
        {"Watch the DXY.", "invalid stof argument", Failure::BadArgument},
        {"GSR: ...", "invalid stof argument", Failure::BadArgument},
        {"Gold: 1" + std::string(50, '0'), "stof argument out of range", Failure::OutOfRange},
        {"VIX: 0." + std::string(50, '0') + "1", "stof argument out of range", Failure::OutOfRange},
        {"VIX: 0.00000000000000000000000000000000000000000001", "stof argument out of range", Failure::OutOfRange},
    };
    for (const auto& [text, message, failure] : cases) {
        const auto parsed = extract_market_data(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, message) << text;
        EXPECT_EQ(parsed.error().failure, failure) << text;
    }
    // One figure that can't be converted fails the whole parse, and parse_markdown hands on the
    // same kind of failure.
    const auto document = parse_markdown("Gold, silver\nGold: $2,345", "notes.md");
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().failure, Failure::BadArgument);
}

// "no error" equals none of the expected messages, so a conversion that succeeds by surprise fails
// the comparison and names itself in the output.
std::string conversion_error(const std::string& text) {
    const auto parsed = extract_market_data(text);
    return parsed ? "no error" : parsed.error().message;
}

// The labels are searched in the order gold, silver, DXY, VIX, 10Y, GSR, wherever they stand in
// the text, and the first failing conversion is the one reported.
TEST(ParseMarketData, TheLabelSearchedFirstDecidesTheError) {
    const std::string huge = "1" + std::string(50, '0');
    // Each row holds two bad figures with different errors, so the message tells which label was
    // searched first. In the third row 10Y stands first in the text, but VIX is searched before it
    // and its lone dot gives the invalid argument.
    const std::pair<std::string, std::string> cases[] = {
        {"GSR: . DXY: " + huge, "stof argument out of range"},
        {"DXY: . GSR: " + huge, "invalid stof argument"},
        {"10Y: " + huge + "% VIX: .", "invalid stof argument"},
        {"silver: , gold: " + huge, "stof argument out of range"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(conversion_error(text), message) << text;
}

TEST(ParseMarkdown, FiguresComeFromTheFirst1000Bytes) {
    // "Gold: 2345.6" takes 12 bytes, so after 988 others it ends at 1000. After 992 only "Gold:
    // 23" lies inside the window, and the shortened number is read as 23.
    const std::pair<std::string, std::optional<float>> cases[] = {
        {std::string(988, 'x') + "Gold: 2345.6", 2345.6f},  // ends exactly at byte 1000
        {std::string(992, 'x') + "Gold: 2345.6", 23.0f},    // straddles byte 1000
        {std::string(1000, 'x') + "Gold: 2345.6", std::nullopt},
    };
    for (const auto& [content, gold] : cases) EXPECT_EQ(parse(content).gold_price, gold);
}

TEST(ParseMarkdown, Title) {
    // A title needs a single '#' at the start of a line, then white space, then text. "##
    // Overview" fails because a second '#' stands where the white space must be. White space may
    // include line ends, which is how "#" alone on a line takes the whole next line, "# Real", as
    // its title.
    const std::pair<std::string, std::string> cases[] = {
        {"# Daily Gold Journal\nbody", "Daily Gold Journal"},
        {"#\n\nDaily Gold Journal\n", "Daily Gold Journal"},  // "\s+" spans the blank line
        {"#Title\n", ""},
        {"## Overview\n### Deeper\n", ""},
        {"# Title  \n", "Title  "},  // not trimmed
        {"intro\n# Second\n", "Second"},
        {"text # Not a title\n", ""},
        {"#\n# Real\n", "# Real"},
        {"# Windows\r\n# Unix\n", "Unix"},  // "$" holds before LF only
        {"", ""},
    };
    for (const auto& [content, title] : cases) EXPECT_EQ(parse(content).title, title) << content;
}

TEST(ParseMarkdown, Sections) {
    using Sections = std::vector<std::string>;
    // A section runs from its heading to the next one or to the end, and text before the first
    // heading belongs to none. After the white space at least one more character other than a line
    // end is needed: in "## \t" the space is the white space and the tab is the text, while "##
    // \n\n" offers only line ends.
    const std::pair<std::string, Sections> cases[] = {
        {"## Overview\ntext\n## Next\nmore", {"## Overview\ntext\n", "## Next\nmore"}},
        {"# T\n### Deep\nx", {"## Deep\nx"}},  // opens from the second '#'
        {"intro ## inline\nx", {"## inline\nx"}},  // not tied to a line start
        {"## a ## b\n## c", {"## a ## b\n", "## c"}},  // the next search starts after the line
        {"##\n## x", {"##\n## x"}},  // "\s+" takes the LF, the next line is the heading text
        {"##Title\n", {}},
        {"## \n\n", {}},
        {"## \t", {"## \t"}},
        {"", {}},
    };
    for (const auto& [content, sections] : cases) EXPECT_EQ(parse(content).sections, sections) << content;
}

TEST(ParseMarkdown, ChartReferences) {
    using Refs = std::vector<std::string>;
    // A link must open with "![" and end in lower-case ".png)", all on one line. The label and the
    // part before ".png" may both be empty. When a line end breaks off one link, the search goes
    // on and still finds the one on the next line.
    const std::pair<std::string, Refs> cases[] = {
        {"![gold](charts/gold_4h.png)", {"charts/gold_4h.png"}},
        {"![a](x.png) and ![b](y.png)", {"x.png", "y.png"}},
        {"![a](x.PNG)", {}},
        {"![a\nb](x.png)", {}},
        {"![a](x\n.png)", {}},
        {"![a](x.png\n)", {}},
        {"![a](b)c](d.png)", {"b)c](d.png"}},  // the first "](" and the first ".png)"
        {"![a](x.png.png)", {"x.png.png"}},
        {"![x](a.png\n![y](b.png)", {"b.png"}},
        {"![](.png)", {".png"}},
        {"[a](x.png)", {}},
    };
    for (const auto& [content, refs] : cases) EXPECT_EQ(parse(content).chart_refs, refs) << content;
}

TEST(ParseMarkdown, Summary) {
    // The heading is matched with its case, may have "Executive" before "Summary", and may have
    // more than two '#' signs. The body runs to the next section heading or the end and is trimmed
    // of spaces, tabs, CR and LF at both ends.
    const std::pair<std::string, std::string> cases[] = {
        {"# T\n## Summary\nGold rallied.\n## Next\nx", "Gold rallied."},
        {"## Summary\n  body text \n\n", "body text"},  // the last section runs to the end
        {"## Executive Summary\nKey points\n## Details", "Key points"},
        {"## Executive   Summary  \r\n\n text\r\n", "text"},
        {"### Summary\nx", "x"},
        {"## SUMMARY\nx", ""},
        {"## Summary text\nx", ""},  // an LF must follow "Summary" and its spaces
        {"## Summary\n", ""},
        {"## Summary\n## Next\nbody\n## Last", "## Next\nbody"},  // the capture starts after the LF
        {"## Summary\nfirst\n## Summary\nsecond", "first"},
        {"## Summary\n\v body \t", "\v body"},  // VT is not trimmed
    };
    for (const auto& [content, summary] : cases) EXPECT_EQ(parse(content).summary, summary) << content;
}

TEST(ParseMarkdown, WholeDocument) {
    const std::string content =
        "# Gold Journal 2023-12-31\n"
        "Gold: $2,345.60 Silver: $27.80 Bias: bearish\n"
        "## Summary\nQuiet session.\n"
        "## Charts\n![4h](charts/gold_4h.png)\n";
    // The name and the title hold different dates on purpose, so the result shows which one was
    // used.
    const ParsedDocument document = parse(content, "Gold_Journal_2024-01-15.md");
    EXPECT_EQ(document.title, "Gold Journal 2023-12-31");
    EXPECT_EQ(document.date, "2024-01-15");  // from the name, never the content
    EXPECT_EQ(document.type, DocumentType::Journal);
    EXPECT_EQ(document.bias, "BEARISH");
    EXPECT_EQ(document.content, content);
    EXPECT_EQ(document.summary, "Quiet session.");
    EXPECT_EQ(document.gold_price, 2345.6f);
    EXPECT_EQ(document.silver_price, 27.8f);
    EXPECT_EQ(document.sections.size(), 2u);
    EXPECT_EQ(document.chart_refs, std::vector<std::string>{"charts/gold_4h.png"});
    EXPECT_TRUE(document.tables.empty());

    // With no content at all the type still comes from the file name, and every text field and
    // list stays empty.
    const ParsedDocument empty = parse("", "Economic_Calendar.md");
    EXPECT_EQ(empty.type, DocumentType::EconomicCalendar);
    EXPECT_TRUE(empty.title.empty() && empty.summary.empty() && empty.date.empty());
    EXPECT_TRUE(empty.sections.empty() && empty.chart_refs.empty());
    EXPECT_FALSE(empty.gold_price || empty.dxy || empty.gsr);
}

// Only whole units are appended, so the result may exceed size by up to one unit less a byte. The
// reserve covers that, and the length divided by the unit's length is the exact number of repeats.
std::string repeated_to(std::string_view unit, size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

// Inputs that drive backtracking regex engines, or scanners that look ahead to the end of the
// line, into quadratic work or deep recursion.
TEST(ParseMarkdown, MultiMegabyteDocumentsComplete) {
    // This is 8 MiB. At that size, work that grows with the square of the length would keep the
    // test from finishing in any useful time, so completing is itself part of the check.
    constexpr size_t kBig = 8u << 20;
    const std::string lines = repeated_to("Gold held its range while the dollar eased.\n", kBig);
    const std::string links_on_one_line = repeated_to("![a](b.png)", kBig);
    const std::string headings = repeated_to("## s\n", kBig);
    // The two numbers are expected counts; the entries themselves are not compared.
    struct Case {
        std::string content;
        std::string title;
        size_t sections, chart_refs;
        std::string summary;
    };
    // The divisors are unit lengths: "![a](b.png)" has 11 bytes and "## s\n" has 5. In the first
    // row the summary is the whole body without its last LF, which trimming removes. The heading
    // followed only by spaces makes a section but no summary, as no LF ends it.
    const Case cases[] = {
        {"## Summary\n" + lines, "", 1, 0, lines.substr(0, lines.size() - 1)},
        {std::string(kBig, '!') + "[", "", 0, 0, ""},
        {std::string(kBig, '#'), "", 0, 0, ""},
        {"# T\n" + std::string(kBig, '#'), "T", 0, 0, ""},
        {std::string(kBig, '\n') + "## x", "", 1, 0, ""},
        {"#" + std::string(kBig, ' ') + "x\r", "", 0, 0, ""},
        {"## Summary" + std::string(kBig, ' '), "", 1, 0, ""},
        {links_on_one_line, "", 0, links_on_one_line.size() / 11, ""},
        {headings, "", headings.size() / 5, 0, ""},
    };
    for (const auto& c : cases) {
        const ParsedDocument document = parse(c.content);
        EXPECT_EQ(document.title, c.title);
        EXPECT_EQ(document.sections.size(), c.sections);
        EXPECT_EQ(document.chart_refs.size(), c.chart_refs);
        EXPECT_EQ(document.summary, c.summary);
    }
    // There is no LF here, so the first "##" takes the rest of the text as its heading line and
    // only one section results. Each "![a](" opens a link whose ".png)" never comes, so a scanner
    // that looked ahead afresh from each of them would do quadratic work.
    std::string repeated;
    while (repeated.size() < kBig) repeated += "![a](b)##  ";
    EXPECT_EQ(parse(repeated).sections.size(), 1u);
    EXPECT_TRUE(parse(repeated).chart_refs.empty());
}

// What the ingest parses: the record's fields only, the text moved in rather than copied, and
// no list whose entries could outweigh the document many times over.
TEST(ParseMarkdown, RecordFieldsLeaveSectionsAndLinksUnbuilt) {
    std::string content = "Gold: 2,000 Bias: bullish\n" + repeated_to("## s\n![a](b.png)\n", 1u << 20);
    // The address is taken before the move. The text is far too long to be stored inside the
    // string object, so a move hands over the heap buffer and the address stays the same, while a
    // copy would have another one.
    const char* text = content.data();
    const auto parsed = parse_record_fields(std::move(content), "Journal_2024-03-01.md");
    ASSERT_TRUE(parsed);
    const ParsedDocument& document = *parsed;
    EXPECT_EQ(document.content.data(), text);
    EXPECT_EQ(document.type, DocumentType::Journal);
    EXPECT_EQ(document.date, "2024-03-01");
    EXPECT_EQ(document.gold_price, 2000.0f);
    EXPECT_EQ(document.bias, "BULLISH");
    // The input holds about 61,000 headings and as many links, so empty lists show that they were
    // skipped and not merely that nothing was found.
    EXPECT_TRUE(document.sections.empty() && document.chart_refs.empty() && document.title.empty());
}

// n bytes of a fixed pattern in which every byte value occurs.
std::string sha256_pattern(size_t n) {
    std::string bytes(n, '\0');
    // 7 is odd, so the pattern repeats only after 256 bytes: it starts 3, 10, 17, reaches 255 at
    // index 36 and goes on with 6. Lengths below 256 therefore hold no value twice.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

TEST(ParseSha256, KnownDigests) {
    // The single zero byte is built with a count because a string made from the literal "\0" would
    // be empty. Padding adds at least 9 bytes, one marker and eight for the length, so 119 bytes
    // fill two blocks of 64 exactly and 120 need a third.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        // The two-block examples of FIPS 180-2 and its one million times "a".
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Lengths around the padding boundaries (55 and 56 bytes fit the length into one
        // block or not), whole blocks, and bytes of every value; digests from Python's hashlib.
        {sha256_pattern(1), "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
        {sha256_pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {sha256_pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {sha256_pattern(57), "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73"},
        {sha256_pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {sha256_pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {sha256_pattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {sha256_pattern(119), "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {sha256_pattern(120), "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {sha256_pattern(127), "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
        {sha256_pattern(128), "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
        {sha256_pattern(1000), "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    };
    // The length is printed instead of the input, which may be a million bytes long or
    // unprintable.
    for (const auto& [bytes, hex] : cases) EXPECT_EQ(sha256_hex(bytes), hex) << bytes.size() << " bytes";
}

TEST(ParseMetadata, BuiltFromDocumentAndPath) {
    const ParsedDocument document = parse("Gold: 2,000 DXY: 101.5 Bias: neutral", "x_2024-02-01.md");
    // Milliseconds since the epoch, the unit of created_at. Readings before and after the call
    // bracket the stored time, which can't be known exactly; this holds as long as the system
    // clock isn't set back in between.
    const auto now = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    const int64_t before = now();
    // The path is stored as given, directories included, while the date and type are carried over
    // from the parsed document.
    const Metadata metadata = build_metadata(document, "out/reports/x_2024-02-01.md");
    const int64_t after = now();
    EXPECT_EQ(metadata.id, 0u);
    EXPECT_EQ(metadata.type, DocumentType::Unknown);
    EXPECT_EQ(metadata.date, "2024-02-01");
    EXPECT_EQ(metadata.source_file, "out/reports/x_2024-02-01.md");
    EXPECT_EQ(metadata.asset, "");
    EXPECT_EQ(metadata.bias, "NEUTRAL");
    EXPECT_EQ(metadata.gold_price, 2000.0f);
    EXPECT_EQ(metadata.dxy, 101.5f);
    // Figures missing from the text stay absent in the metadata, so they can't be mistaken for a
    // price of 0.
    EXPECT_FALSE(metadata.silver_price || metadata.gsr || metadata.vix || metadata.yield_10y);
    EXPECT_EQ(metadata.content_hash, sha256_hex(document.content));
    EXPECT_GE(metadata.created_at, before);
    EXPECT_LE(metadata.created_at, after);
    // Both times must be equal to the millisecond, so they have to come from one clock reading;
    // two readings could differ now and then.
    EXPECT_EQ(metadata.updated_at, metadata.created_at);
}

}  // namespace
}  // namespace qlt
