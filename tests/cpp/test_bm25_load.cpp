/*
 * Checks that BM25Engine::load rebuilds an engine equal to the one saved, and that it refuses
 * damaged files with a precise reason. Round-trip tests go through reload(), which saves to
 * index.bm25 and loads that file, then compare search results and often save again to compare
 * bytes. Tests of handwritten or damaged input pass their bytes to load_bytes(). A file that can't
 * be opened gives IoError, while bad content gives InvalidFormat with a common message prefix. The
 * fixture first directs the process-wide logger into the test's own directory, because saving and
 * loading both log.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "lexical/bm25_engine.hpp"
#include "logging/logger.hpp"
#include "temp_directory.hpp"

namespace qlt::hybrid {
namespace {

using testing::read_file;
using testing::TempDirectory;
using testing::write_file;

class BM25Load : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::instance().configure(LoggerConfig{.console_output = false,
                                                  .log_file = dir_.file("quelt.log"),
                                                  .anomaly_file = dir_.file("anomalies.log")});
    }

    // A test that saves twice passes another name the second time, so that the first file is still
    // there to compare with.
    std::string save(const BM25Engine& engine, const std::string& name = "index.bm25") {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(engine.save(path));
        return path;
    }

    // Leaves the file at index.bm25, where tests read it afterwards to check the format line or
    // compare it with a second save. The engine is moved out of the result.
    BM25Engine reload(const BM25Engine& engine) {
        auto loaded = BM25Engine::load(save(engine));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return std::move(*loaded);
    }

    // The load result of a file holding exactly these bytes.
    Result<BM25Engine> load_bytes(const std::string& bytes) {
        const std::string path = dir_.file("written.bm25");
        write_file(path, bytes);
        return BM25Engine::load(path);
    }

    TempDirectory dir_;
};

// Ids, scores to the bit and matched terms, in result order.
void expect_same_results(const BM25Engine& saved, const BM25Engine& loaded,
                         const std::vector<std::string>& queries) {
    for (const std::string& query : queries) {
        // The limit of 1000 is above the number of documents in these tests, so the whole ranking
        // is compared and not just its top.
        const auto expected = saved.search(query, 1000, 0.0f);
        const auto actual = loaded.search(query, 1000, 0.0f);
        // Both engines must agree on whether the query can be answered at all; when both refuse
        // it, there is nothing further to compare.
        ASSERT_EQ(expected.has_value(), actual.has_value()) << query;
        if (!expected) continue;
        ASSERT_EQ(expected->size(), actual->size()) << query;
        for (size_t i = 0; i < expected->size(); ++i) {
            EXPECT_EQ((*expected)[i].id, (*actual)[i].id) << query << " #" << i;
            // Comparing bits leaves no tolerance: a sum taken in another order, which may differ
            // in its last bit, fails here, and so does 0 against -0.
            EXPECT_EQ(std::bit_cast<uint32_t>((*expected)[i].score),
                      std::bit_cast<uint32_t>((*actual)[i].score)) << query << " #" << i;
            EXPECT_EQ((*expected)[i].matched_terms, (*actual)[i].matched_terms) << query;
        }
    }
}

TEST_F(BM25Load, ReloadedEngineAnswersEverySearchIdentically) {
    BM25Config config;
    config.k1 = 1.7f;
    config.b = 0.6f;
    config.min_term_length = 3;
    BM25Engine engine(config);
    const std::vector<std::string> words = {"gold", "silver", "yield", "dollar", "rally",
                                            "selloff", "central", "bank", "inflation", "miners"};
    // Many equal scores (documents made of the same words), removals whose slots are reused,
    // and updates, so that the order of equal scores depends on the order of addition.
    for (uint64_t id = 1; id <= 120; ++id) {
        // The text depends only on id modulo 20, so the 120 documents fall into groups of six with
        // equal text, such as ids 1, 21 and 41. For id 3 the loop takes four words, at 21, 24, 27
        // and 30 modulo 10: silver, rally, bank, gold.
        std::string text;
        for (size_t w = 0; w < 1 + id % 4; ++w) text += words[(id * 7 + w * 3) % words.size()] + " ";
        // 977 is prime and doesn't divide 1000003, so the 120 stored ids are distinct but not
        // ascending: 1 becomes 532 and 2 becomes 87. Order of addition and order of id therefore
        // differ.
        ASSERT_TRUE(engine.add_document(id * 1000003 % 977, text));
    }
    // Many of these ids were never added, so the result of each removal is ignored.
    for (uint64_t id = 0; id < 977; id += 5) (void)engine.remove_document(id);
    // Ids from 2000 can't collide with the earlier ones, which are all below 977. Forty equal
    // texts give a long run of tied scores.
    for (uint64_t id = 2000; id < 2040; ++id) ASSERT_TRUE(engine.add_document(id, "gold rally gold"));
    ASSERT_TRUE(engine.update_document(2001, "silver\nminers\tbank"));

    const BM25Engine loaded = reload(engine);
    EXPECT_EQ(loaded.document_count(), engine.document_count());
    EXPECT_EQ(loaded.term_count(), engine.term_count());
    EXPECT_EQ(loaded.average_document_length(), engine.average_document_length());
    std::vector<std::string> queries = words;
    // Adds queries of several terms, one word that no document contains and one term given twice.
    queries.insert(queries.end(), {"gold rally", "silver miners bank", "inflation yield dollar",
                                   "unknownword", "gold gold"});
    expect_same_results(engine, loaded, queries);
    // Saving the reloaded engine writes the same file again.
    EXPECT_EQ(read_file(save(loaded, "again.bm25")), read_file(dir_.file("index.bm25")));
}

struct RoundTripCase {
    std::string name;
    std::string content;
    std::string format_line;
};

class BM25LoadContent : public BM25Load, public ::testing::WithParamInterface<RoundTripCase> {};

// Version 1 writes a line feed as a backslash and "n" but leaves real backslashes alone, so a text
// that already holds a backslash before "n" would come back with a line feed. Such content must
// select version 2. Each case contains both "gold" and "up", so the two queries have something to
// find.
TEST_P(BM25LoadContent, ContentReadsBackExactly) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(3, GetParam().content));
    const BM25Engine loaded = reload(engine);
    const std::string file = read_file(dir_.file("index.bm25"));
    EXPECT_TRUE(file.starts_with(GetParam().format_line + "\n")) << file;
    EXPECT_EQ(read_file(save(loaded, "again.bm25")), file);
    expect_same_results(engine, loaded, {"gold", "up"});
}

// Only a backslash before "n" needs the second version; everything else stays version 1.
INSTANTIATE_TEST_SUITE_P(
    Table, BM25LoadContent,
    ::testing::Values(
        RoundTripCase{"LineFeeds", "\ngold\n\nup\n", "BM25_ENGINE_V1"},
        RoundTripCase{"CarriageReturns", "gold\r\nup\r", "BM25_ENGINE_V1"},
        RoundTripCase{"TabsAndLoneBackslashes", "gold\t\\up\\ \\\\x\\", "BM25_ENGINE_V1"},
        RoundTripCase{"NulAndUtf8", std::string("gold\0up caf\xC3\xA9", 12), "BM25_ENGINE_V1"},
        RoundTripCase{"BackslashBeforeN", "gold C:\\new up", "BM25_ENGINE_V2"},
        RoundTripCase{"BackslashesAndLineFeeds", "gold\\\\n\\\n\\n up\\", "BM25_ENGINE_V2"}),
    [](const auto& info) { return info.param.name; });

// Six digits would turn 1234567 into 1.23457e+06, which reads back as 1234570 and would change the
// scores. The need for more digits selects version 2 even though the texts hold no backslash.
// 0.12345679 is enough to read back the same float as 0.123456789f.
TEST_F(BM25Load, ConfigurationBeyondSixDigitsIsWrittenInFull) {
    BM25Config config;
    config.k1 = 1234567.0f;
    config.b = 0.123456789f;
    BM25Engine engine(config);
    ASSERT_TRUE(engine.add_document(1, "gold price"));
    ASSERT_TRUE(engine.add_document(2, "gold gold silver"));
    const BM25Engine loaded = reload(engine);
    const std::string file = read_file(dir_.file("index.bm25"));
    EXPECT_TRUE(file.starts_with("BM25_ENGINE_V2\nk1=1234567\nb=0.12345679\n")) << file;
    expect_same_results(engine, loaded, {"gold", "silver price"});
}

TEST_F(BM25Load, ReadsFilesOfTheFirstVersionWrittenElsewhere) {
    // Header lines may end in CR LF; a backslash not before "n" is itself.
    const auto loaded = load_bytes(
        "BM25_ENGINE_V1\r\nk1=1.23457e+06\nb=0.5\nmin_term_length=2\nuse_stemming=0\n"
        "case_sensitive=1\ntotal_documents=2\ntotal_terms=4\navg_doc_length=2\nDOCUMENTS_START\n"
        "9\t2\tGold\\x rally\n4\t2\tgold\\nsilver\nDOCUMENTS_END\n");
    // The lengths must agree with the tokenizer for the load to succeed: in "Gold\x rally" the "x"
    // is shorter than min_term_length, which leaves two terms, and the other text has two as well,
    // giving a total of 4 and an average of 2.
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->document_count(), 2u);
    const auto hits = loaded->search("Gold", 10, 0.0f);
    ASSERT_TRUE(hits);
    // Case matters in this file, so "Gold" finds document 9 but not the "gold" in document 4.
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].id, 9u);
    // This hit proves that the escape was decoded: left as it stood, the text would give "nsilver"
    // instead of "silver".
    EXPECT_EQ(loaded->search("silver", 10, 0.0f)->size(), 1u);
}

TEST_F(BM25Load, MissingFileIsAnIoError) {
    const std::string path = dir_.file("missing.bm25");
    const auto loaded = BM25Engine::load(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, ErrorCode::IoError);
    EXPECT_EQ(loaded.error().message, "Failed to open file for reading: " + path);
}

// The lengths run from an empty file to one byte short of the whole, so even a file that lacks
// only its last line feed is refused.
TEST_F(BM25Load, EveryTruncationIsRefused) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price\nrally"));
    ASSERT_TRUE(engine.add_document(8, "silver"));
    const std::string file = read_file(save(engine));
    for (size_t length = 0; length < file.size(); ++length) {
        const auto loaded = load_bytes(file.substr(0, length));
        ASSERT_FALSE(loaded) << length << " bytes";
        EXPECT_EQ(loaded.error().code, ErrorCode::InvalidFormat) << length << " bytes";
        EXPECT_TRUE(loaded.error().message.starts_with("Invalid BM25 index file: "))
            << loaded.error().message;
    }
}

// One edit to a valid file and the refusal it must cause. The reason is only the start of the text
// after the common prefix, so the message may go on with details.
struct CorruptCase {
    std::string name;
    std::string from;  // replaced in a valid file
    std::string to;
    std::string reason;
};

class BM25LoadCorrupt : public BM25Load, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(BM25LoadCorrupt, RefusedWithTheReason) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price"));
    ASSERT_TRUE(engine.add_document(8, "silver"));
    std::string file = read_file(save(engine));
    // Only the first occurrence is replaced. The check that it exists keeps a case from loading an
    // undamaged file when the written format changes.
    const size_t at = file.find(GetParam().from);
    ASSERT_NE(at, std::string::npos) << file;
    file.replace(at, GetParam().from.size(), GetParam().to);
    const auto loaded = load_bytes(file);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, ErrorCode::InvalidFormat);
    EXPECT_TRUE(loaded.error().message.starts_with("Invalid BM25 index file: " + GetParam().reason))
        << loaded.error().message;
}

// The valid file holds lengths 2 and 1, hence a total of 3 and an average of 1.5. Some cases pass
// the earlier checks on purpose: "nan" parses as a float but isn't finite, and the duplicate id
// leaves all totals right. The twenty nines exceed 64 bits, so that length fails to parse, whereas
// the huge document count still fits and is caught by the totals. "NoTerms" shows that a text
// without terms is reported as such, not as a wrong length.
INSTANTIATE_TEST_SUITE_P(
    Table, BM25LoadCorrupt,
    ::testing::Values(
        CorruptCase{"UnknownFormat", "BM25_ENGINE_V1", "BM25_ENGINE_V9", "unknown format line"},
        CorruptCase{"MissingKey", "b=0.75\n", "", "expected \"b=\""},
        CorruptCase{"BadFloat", "k1=1.2", "k1=1.2x", "a header value does not parse"},
        CorruptCase{"NanK1", "k1=1.2", "k1=nan", "k1 must be a finite number, not nan"},
        CorruptCase{"InfiniteK1", "k1=1.2", "k1=inf", "k1 must be a finite number, not inf"},
        CorruptCase{"InfiniteB", "b=0.75", "b=-infinity", "b must be a finite number, not -inf"},
        CorruptCase{"NegativeCount", "total_terms=3", "total_terms=-3", "a header value does not parse"},
        CorruptCase{"BadFlag", "use_stemming=1", "use_stemming=2", "a header value does not parse"},
        CorruptCase{"HugeDocumentCount", "total_documents=2", "total_documents=18446744073709551615",
                    "the totals do not match"},
        CorruptCase{"WrongTermTotal", "total_terms=3", "total_terms=4", "the totals do not match"},
        CorruptCase{"WrongAverage", "avg_doc_length=1.5", "avg_doc_length=1.6", "the totals do not match"},
        CorruptCase{"NoStartMarker", "DOCUMENTS_START", "DOCUMENTS_BEGIN", "expected the documents start"},
        CorruptCase{"MissingField", "8\t1\tsilver", "8 1 silver", "a document line lacks a field"},
        CorruptCase{"BadId", "8\t1\tsilver", "8x\t1\tsilver", "a document line does not parse"},
        CorruptCase{"HugeLength", "8\t1\tsilver", "8\t99999999999999999999\tsilver", "a document line does not parse"},
        CorruptCase{"WrongLength", "8\t1\tsilver", "8\t5\tsilver", "a document's length does not match"},
        CorruptCase{"DuplicateId", "8\t1\tsilver", "7\t1\tsilver", "a document id occurs twice"},
        CorruptCase{"NoTerms", "8\t1\tsilver", "8\t1\tthe", "a document has no terms"},
        CorruptCase{"TrailingLine", "DOCUMENTS_END\n", "DOCUMENTS_END\nmore\n", "lines follow the end marker"},
        CorruptCase{"NoEndMarker", "DOCUMENTS_END\n", "", "the file ends before its end marker"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BM25Load, CorruptionSweepNeverCrashes) {
    BM25Config config;
    config.k1 = 1234567.0f;  // the second version, so both decoders are swept
    BM25Engine engine(config);
    ASSERT_TRUE(engine.add_document(7, "gold C:\\new\nprice"));
    ASSERT_TRUE(engine.add_document(8, "silver\trally"));
    const std::string file = read_file(save(engine));
    // Overwrites one position at a time with each of five bytes, so the file keeps its size. Some
    // results are still valid, for instance when the byte was already there or when a letter
    // changes inside a word, which is why both outcomes are accepted.
    for (size_t at = 0; at < file.size(); ++at) {
        for (const char byte : {'\0', '\n', '\\', '9', 'x'}) {
            std::string corrupt = file;
            corrupt[at] = byte;
            const auto loaded = load_bytes(corrupt);
            // Either a consistent engine or a clear refusal, never anything else.
            if (loaded) {
                // Both documents must be present whenever the load succeeds, because a lost or
                // merged line has to be refused. The byte is printed as an int so that NUL and
                // line feed stay readable.
                EXPECT_EQ(loaded->document_count(), 2u) << at << " " << int(byte);
            } else {
                EXPECT_TRUE(loaded.error().message.starts_with("Invalid BM25 index file: "))
                    << loaded.error().message;
            }
        }
    }
}

// Version 1 would take this backslash as itself, but version 2 escapes backslashes, so one before
// "x" can't have been written by save. The length and totals fit the single term "gold", which
// leaves the escape as the only reason to refuse.
TEST_F(BM25Load, SecondVersionRefusesAStrayBackslash) {
    const auto loaded = load_bytes(
        "BM25_ENGINE_V2\nk1=1.2\nb=0.75\nmin_term_length=2\nuse_stemming=1\ncase_sensitive=0\n"
        "total_documents=1\ntotal_terms=1\navg_doc_length=1\nDOCUMENTS_START\n1\t1\tgold\\x\n"
        "DOCUMENTS_END\n");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("Invalid BM25 index file: a document line does not parse"))
        << loaded.error().message;
}

// The save has already logged its own line to this file, so the test searches for the load message
// instead of comparing the whole log.
TEST_F(BM25Load, EachLoadLogsOneInfoLine) {
    const std::string path = save(BM25Engine{});
    ASSERT_TRUE(BM25Engine::load(path));
    EXPECT_NE(read_file(dir_.file("quelt.log")).find("Loaded BM25 engine from: " + path + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qlt::hybrid
