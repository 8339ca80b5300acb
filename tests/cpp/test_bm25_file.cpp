/*
 * Pins down the exact bytes BM25Engine::save writes, the line it logs and the way it fails. Most
 * tests build an engine, pass it to the fixture's saved(), which writes index.bm25 and reads it
 * back, and compare the text with one assembled by header(). The failure tests call save directly
 * and check the error, the log and what is left on disk. The logger is shared by the whole
 * process, so the fixture must point it at the test's own directory before the first save.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lexical/bm25_engine.hpp"
#include "logging/logger.hpp"
#include "temp_directory.hpp"

namespace qlt::hybrid {
namespace {

using testing::read_file;
using testing::TempDirectory;

// Saves go into a fresh temp dir, and the process-wide logger writes there too.
class BM25File : public ::testing::Test {
protected:
    void SetUp() override { configure_logger(LoggerConfig{}); }

    // Takes the config by value and overrides just the console flag and the two paths, so a test
    // can call it again with its own format or rotation settings and still log into dir_.
    void configure_logger(LoggerConfig config) {
        config.console_output = false;
        config.log_file = dir_.file("quelt.log");
        config.anomaly_file = dir_.file("anomalies.log");
        Logger::instance().configure(config);
    }
    // Writes to the same path on each call, so a second call in one test overwrites the first
    // file. The check is EXPECT because ASSERT can't be used in a function that returns a value,
    // and the message asks for error() only when the save failed.
    std::string saved(const BM25Engine& engine) {
        const std::string path = dir_.file("index.bm25");
        const auto result = engine.save(path);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return read_file(path);
    }

    TempDirectory dir_;
};

// The argument must be whole lines, each with its line feed: the five settings first, then the
// three totals.
std::string header(const std::string& numbers) {
    return "BM25_ENGINE_V1\n" + numbers + "DOCUMENTS_START\n";
}

const std::string kDefaultConfigLines =
    "k1=1.2\nb=0.75\nmin_term_length=2\nuse_stemming=1\ncase_sensitive=0\n";

// One format line, five settings, three totals and two markers make the eleven lines. With no
// documents the average is written as 0, not as the result of dividing by zero.
TEST_F(BM25File, EmptyEngineIsElevenLines) {
    EXPECT_EQ(saved(BM25Engine{}),
              header(kDefaultConfigLines + "total_documents=0\ntotal_terms=0\navg_doc_length=0\n") +
                  "DOCUMENTS_END\n");
}

// A document line is id, length in terms and text, separated by tabs. Two terms over one document
// give an average of 2, printed without a decimal point.
TEST_F(BM25File, OneDocumentLine) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price"));
    EXPECT_EQ(saved(engine),
              header(kDefaultConfigLines + "total_documents=1\ntotal_terms=2\navg_doc_length=2\n") +
                  "7\t2\tgold price\nDOCUMENTS_END\n");
}

struct ContentCase {
    std::string name;
    std::string content;
    std::string written;
};

class BM25FileContent : public BM25File, public ::testing::WithParamInterface<ContentCase> {};

// Each content counts as two terms under the default settings, hence the constant "1\t2\t"; in
// "up\t\\m down\\" the lone "m" is below min_term_length. Searching for the line together with
// both markers also proves that nothing else stands between them.
TEST_P(BM25FileContent, OnlyLineFeedsAreEscaped) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(1, GetParam().content));
    const std::string file = saved(engine);
    const std::string line = "1\t2\t" + GetParam().written + "\n";
    EXPECT_NE(file.find("DOCUMENTS_START\n" + line + "DOCUMENTS_END\n"), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BM25FileContent,
    ::testing::Values(ContentCase{"LineFeed", "up\ndown", "up\\ndown"},
                      ContentCase{"CarriageReturnKept", "up\r\ndown", "up\r\\ndown"},
                      ContentCase{"TabsAndBackslashesKept", "up\t\\m down\\", "up\t\\m down\\"},
                      ContentCase{"EdgesAndRuns", "\n\nup down\n", "\\n\\nup down\\n"},
                      ContentCase{"Utf8Bytes", "caf\xC3\xA9 gold", "caf\xC3\xA9 gold"}),
    [](const auto& info) { return info.param.name; });

struct NumberCase {
    std::string name;
    BM25Config config;
    std::string config_lines;
};

class BM25FileNumbers : public BM25File, public ::testing::WithParamInterface<NumberCase> {};

// The values are chosen to survive six significant digits, so the file keeps its V1 format line.
// An exponent appears from 1e+06 upwards and below 0.0001: 100000 and 0.0001 stay plain, while
// 1234560 becomes 1.23456e+06 and 0.00001 becomes 1e-05.
TEST_P(BM25FileNumbers, ConfigurationInDefaultStreamFormat) {
    EXPECT_EQ(saved(BM25Engine{GetParam().config}),
              header(GetParam().config_lines +
                     "total_documents=0\ntotal_terms=0\navg_doc_length=0\n") +
                  "DOCUMENTS_END\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BM25FileNumbers,
    ::testing::Values(
        NumberCase{"Large",
                   {.k1 = 1234560.0f, .b = 0.0001f, .min_term_length = 0,
                    .use_stemming = false, .case_sensitive = true},
                   "k1=1.23456e+06\nb=0.0001\nmin_term_length=0\nuse_stemming=0\ncase_sensitive=1\n"},
        NumberCase{"SmallAndWhole",
                   {.k1 = 2.0f, .b = 0.00001f, .min_term_length = 18446744073709551615ull},
                   "k1=2\nb=1e-05\nmin_term_length=18446744073709551615\nuse_stemming=1\n"
                   "case_sensitive=0\n"},
        NumberCase{"Negative", {.k1 = -0.5f, .b = 100000.0f},
                   "k1=-0.5\nb=100000\nmin_term_length=2\nuse_stemming=1\ncase_sensitive=0\n"}),
    [](const auto& info) { return info.param.name; });

// The lengths 12, 12 and 13 add up to 37, and 37 / 3 is cut to 12.3333.
TEST_F(BM25File, AverageWithSixSignificantDigitsAndEveryDocument) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(1, "aa bb cc dd ee ff gg hh ii jj kk ll"));
    ASSERT_TRUE(engine.add_document(20, "aa bb cc dd ee ff gg hh ii jj kk ll"));
    ASSERT_TRUE(engine.add_document(300, "aa bb cc dd ee ff gg hh ii jj kk ll mm"));
    const std::string file = saved(engine);
    EXPECT_NE(file.find("total_documents=3\ntotal_terms=37\navg_doc_length=12.3333\n"),
              std::string::npos);
    // Document lines come in no particular order.
    for (const char* line : {"\n1\t12\taa", "\n20\t12\taa", "\n300\t13\taa"}) {
        // The leading line feed ties the match to the start of a line, so an id can't match as the
        // tail of a longer one.
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
}

// The first file is longer than the second, so bytes left over from it would show after the end
// marker and break the comparison of the whole file.
TEST_F(BM25File, SavingAgainReplacesTheFile) {
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price with a long text that will be gone"));
    saved(engine);
    ASSERT_TRUE(engine.remove_document(7));
    EXPECT_EQ(saved(engine),
              header(kDefaultConfigLines + "total_documents=0\ntotal_terms=0\navg_doc_length=0\n") +
                  "DOCUMENTS_END\n");
}

TEST_F(BM25File, EachSaveLogsOneInfoLine) {
    // Without the timestamp and thread id both saves log identical bytes, which lets the test
    // compare the two halves of the log.
    configure_logger(LoggerConfig{.include_timestamp = false, .include_thread_id = false});
    BM25Engine engine;
    const std::string path = dir_.file("index.bm25");
    ASSERT_TRUE(engine.save(path));
    ASSERT_TRUE(engine.save(path));
    const std::string log = read_file(dir_.file("quelt.log"));
    const std::string ending = " - Saved BM25 engine to: " + path + "\n";
    ASSERT_EQ(log.size() % 2, 0u);
    const std::string first = log.substr(0, log.size() / 2);
    EXPECT_EQ(first, log.substr(log.size() / 2));
    EXPECT_TRUE(first.starts_with("[INFO] ")) << first;
    EXPECT_NE(first.find("bm25_file.cpp:"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(ending)) << first;
}

struct OpenFailureCase {
    std::string name;
    std::string path_in_dir;
};

class BM25FileOpenFailure : public BM25File,
                            public ::testing::WithParamInterface<OpenFailureCase> {};

// The log must stay empty because the success line may be written only once the file has been
// saved.
TEST_P(BM25FileOpenFailure, ReportsIoErrorNamingThePathAndLogsNothing) {
    const std::string path = dir_.file(GetParam().path_in_dir);
    const auto result = BM25Engine{}.save(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to open file for writing: " + path);
    EXPECT_EQ(read_file(dir_.file("quelt.log")), "");
}

// The explicit length 7 keeps the NUL inside the string; without it the constructor would stop
// there and yield just "cut".
INSTANTIATE_TEST_SUITE_P(
    Table, BM25FileOpenFailure,
    ::testing::Values(OpenFailureCase{"MissingDirectory", "missing/index.bm25"},
                      OpenFailureCase{"IsADirectory", ""},
                      OpenFailureCase{"EmbeddedNul", std::string("cut\0off", 7)}),
    [](const auto& info) { return info.param.name; });

// An open call that takes a C string would stop at the NUL and create "cut", so the path has to be
// refused before anything is opened.
TEST_F(BM25File, EmbeddedNulCreatesNoTruncatedFile) {
    (void)BM25Engine{}.save(dir_.file(std::string("cut\0off", 7)));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cut"));
}

// On Linux /dev/full opens normally but fails every write for lack of space. Text this short may
// sit in a stream buffer until it is flushed, so save can't report success before the flush has
// been checked.
TEST_F(BM25File, WriteFailureAfterOpenIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(1, "gold price"));
    const auto result = engine.save("/dev/full");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_EQ(result.error().message, "Failed to write file: /dev/full");
    EXPECT_EQ(read_file(dir_.file("quelt.log")), "");
}

// The non-empty directory at quelt.log.2 blocks the shift of quelt.log.1, and the one-byte size
// limit forces a rotation. The exception passes through save instead of becoming an error result,
// yet the index is already complete, since logging comes last.
TEST_F(BM25File, FailedLogRotationThrowsAfterTheFileIsComplete) {
    testing::write_file(dir_.file("quelt.log.1"), "1");
    std::filesystem::create_directories(dir_.path() / "quelt.log.2" / "inside");
    configure_logger(LoggerConfig{.max_file_size = 1, .max_files = 2});
    BM25Engine engine;
    ASSERT_TRUE(engine.add_document(7, "gold price"));
    const std::string path = dir_.file("index.bm25");
    EXPECT_THROW((void)engine.save(path), std::filesystem::filesystem_error);
    EXPECT_TRUE(read_file(path).ends_with("7\t2\tgold price\nDOCUMENTS_END\n"));
}

}  // namespace
}  // namespace qlt::hybrid
