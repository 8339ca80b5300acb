/*
 * Runs the process-wide logger against real files and compares what reaches the disk: line layout,
 * level filter, appending and size-based rotation. Each test builds a LoggerConfig for its own
 * directory, hands it to configure(), logs with info() and then reads the files back.
 * Logger::instance() outlives the single test, so configure() has to come before the first info();
 * otherwise the message would go wherever the previous test pointed the logger. The parameterized
 * suites keep one test body each and vary only the settings and the expected files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "logging/logger.hpp"
#include "temp_directory.hpp"

namespace qlt::hybrid {
namespace {

using testing::read_file;
using testing::TempDirectory;
using testing::write_file;

// Points the process-wide logger at files in a fresh temp dir, without console output.
class LoggerTest : public ::testing::Test {
protected:
    // Leaves the timestamp, thread id and source location switches at their defaults; the
    // full-line test relies on those defaults turning all three parts on.
    LoggerConfig config_in_dir() const {
        LoggerConfig config;
        config.console_output = false;
        config.log_file = dir_.file("quelt.log");
        config.anomaly_file = dir_.file("anomalies.log");
        return config;
    }
    // Removes the parts that vary between runs or call sites, so a message such as "hello" gives
    // exactly "[INFO] hello\n" and tests can compare whole files as strings.
    LoggerConfig bare_config() const {
        LoggerConfig config = config_in_dir();
        config.include_timestamp = false;
        config.include_thread_id = false;
        config.include_source_location = false;
        return config;
    }
    // Reads the file by its path while the logger may still hold it open, so text that info() left
    // in a buffer would be missed. The tests thus also require a line to be on file when info()
    // returns.
    std::string log() const { return read_file(dir_.file("quelt.log")); }
    std::string rotated(int number) const {
        return read_file(dir_.file("quelt.log." + std::to_string(number)));
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }

    // GoogleTest builds a new fixture object for each test, so the fixed file names can be reused
    // without one test seeing another's output.
    TempDirectory dir_;
};

TEST_F(LoggerTest, FullLineShapeAndEmptyAnomalyFile) {
    Logger::instance().configure(config_in_dir());
    Logger::instance().info("Saved BM25 engine to: x.txt", "src/hybrid/bm25_file.cpp", 61);
    // regex_match has to cover the whole text, so a second line or a missing line feed fails as
    // well. The fraction has exactly three digits, and the thread id is matched as plain digits.
    const std::regex shape(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] \[INFO\] )"
        R"(src/hybrid/bm25_file\.cpp:61 - Saved BM25 engine to: x\.txt\n)");
    EXPECT_TRUE(std::regex_match(log(), shape)) << log();
    // The anomaly file is there before any anomaly has been logged, and the info line must not be
    // copied into it.
    EXPECT_TRUE(exists("anomalies.log"));
    EXPECT_EQ(read_file(dir_.file("anomalies.log")), "");
}

struct ShapeCase {
    std::string name;
    bool source_location;
    std::string file;
    // Expected text without its line feed, which the test adds.
    std::string line;
};

// WithParamInterface adds only the parameter to LoggerTest. TestWithParam would bring in a second
// ::testing::Test base and make the fixture ambiguous.
class LoggerShape : public LoggerTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(LoggerShape, OptionalPartsFollowTheConfiguration) {
    LoggerConfig config = bare_config();
    config.include_source_location = GetParam().source_location;
    Logger::instance().configure(config);
    Logger::instance().info("hello", GetParam().file, 7);
    EXPECT_EQ(log(), GetParam().line + "\n");
}

// The location needs both the switch and a file name: with the switch on, "f.cpp" and 7 give
// "f.cpp:7 - ", while an empty name drops the number and the separator too.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerShape,
    ::testing::Values(ShapeCase{"NothingOptional", false, "f.cpp", "[INFO] hello"},
                      ShapeCase{"SourceLocation", true, "f.cpp", "[INFO] f.cpp:7 - hello"},
                      ShapeCase{"EmptyFileOmitsLocation", true, "", "[INFO] hello"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoggerTest, LevelAboveInfoWritesNothing) {
    LoggerConfig config = bare_config();
    config.min_level = 2;
    Logger::instance().configure(config);
    Logger::instance().info("hidden", "", 0);
    EXPECT_EQ(log(), "");
}

TEST_F(LoggerTest, AppendsToAnExistingFile) {
    // The file has to exist before configure() opens it; opening with truncation would lose
    // "earlier".
    write_file(dir_.file("quelt.log"), "earlier\n");
    Logger::instance().configure(bare_config());
    Logger::instance().info("later", "", 0);
    EXPECT_EQ(log(), "earlier\n[INFO] later\n");
}

// "[INFO] hello\n" is 13 bytes.
struct ThresholdCase {
    std::string name;
    uint64_t max_file_size;
    bool rotates;
};

class LoggerThreshold : public LoggerTest, public ::testing::WithParamInterface<ThresholdCase> {};

// The size is checked after the write, within the same info() call. With a limit of 13 the 13-byte
// line reaches it and moves to quelt.log.1, leaving an empty live file; with 14 it stays where it
// is.
TEST_P(LoggerThreshold, RotatesOnceTheFileReachesTheLimit) {
    LoggerConfig config = bare_config();
    config.max_file_size = GetParam().max_file_size;
    Logger::instance().configure(config);
    Logger::instance().info("hello", "", 0);
    if (GetParam().rotates) {
        EXPECT_EQ(log(), "");
        EXPECT_EQ(rotated(1), "[INFO] hello\n");
    } else {
        EXPECT_EQ(log(), "[INFO] hello\n");
        EXPECT_FALSE(exists("quelt.log.1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoggerThreshold,
                         ::testing::Values(ThresholdCase{"ExactlyAtLimit", 13, true},
                                           ThresholdCase{"OneByteShort", 14, false}),
                         [](const auto& info) { return info.param.name; });

// Files present before one rotation ("-" = absent) and their contents afterwards, for
// quelt.log, quelt.log.1 ... quelt.log.5. The live file holds "L" before the line is added.
struct RotationCase {
    std::string name;
    uint64_t max_files;
    // The index is the file number, with 0 for the live file; the same holds for the expected
    // contents.
    std::vector<std::string> before;
    std::vector<std::string> after;
};

class LoggerRotation : public LoggerTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LoggerRotation, ShiftsNumberedFiles) {
    const auto name = [](size_t i) { return i == 0 ? "quelt.log" : "quelt.log." + std::to_string(i); };
    for (size_t i = 0; i < GetParam().before.size(); ++i) {
        // Seeding comes before configure(), so the logger opens a live file that already holds "L"
        // and appends to it.
        if (GetParam().before[i] != "-") write_file(dir_.file(name(i)), GetParam().before[i]);
    }
    LoggerConfig config = bare_config();
    // One byte is enough to trigger rotation on the single message, so each case sees exactly one
    // shift.
    config.max_file_size = 1;
    config.max_files = GetParam().max_files;
    Logger::instance().configure(config);
    Logger::instance().info("x", "", 0);
    for (size_t i = 0; i < GetParam().after.size(); ++i) {
        if (GetParam().after[i] == "-") {
            EXPECT_FALSE(exists(name(i))) << name(i);
        } else {
            EXPECT_EQ(read_file(dir_.file(name(i))), GetParam().after[i]) << name(i);
        }
    }
}

// The seed "L" has no line feed, so the new message joins it. Both end up in quelt.log.1, which
// shows that the line is written before the rotation even though "L" alone already meets the
// limit.
const std::string kLine = "L[INFO] x\n";

// With two files, "2" is dropped, "1" moves to number 2, the live file becomes number 1, and "3"
// lies outside the range and stays. Limits 0 and 1 act alike. In GapAtFour "3" fills the gap, and
// "5" survives because no number 4 exists to replace it.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerRotation,
    ::testing::Values(
        RotationCase{"AllPresent", 5, {"L", "1", "2", "3", "4", "5"}, {"", kLine, "1", "2", "3", "4"}},
        RotationCase{"GapAtFour", 5, {"L", "1", "2", "3", "-", "5"}, {"", kLine, "1", "2", "3", "5"}},
        RotationCase{"OnlyLive", 5, {"L", "-", "-", "-", "-", "-"}, {"", kLine, "-", "-", "-", "-"}},
        RotationCase{"OneFileReplacesFirst", 1, {"L", "1", "2"}, {"", kLine, "2"}},
        RotationCase{"ZeroFilesReplacesFirst", 0, {"L", "1", "2"}, {"", kLine, "2"}},
        RotationCase{"TwoFiles", 2, {"L", "1", "2", "3"}, {"", kLine, "1", "3"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoggerTest, FailedRotationThrowsAndLeavesTheFileClosed) {
    // Rotation with two files must delete quelt.log.2, which is a non-empty directory here.
    write_file(dir_.file("quelt.log.1"), "1");
    // The inner directory matters: an empty quelt.log.2 could be removed like a file, and the
    // rotation would go through.
    std::filesystem::create_directories(dir_.path() / "quelt.log.2" / "inside");
    LoggerConfig config = bare_config();
    config.max_file_size = 1;
    config.max_files = 2;
    Logger::instance().configure(config);
    // The exception leaves info() only after the line was written, so "first" is still found in
    // the live file.
    EXPECT_THROW(Logger::instance().info("first", "", 0), std::filesystem::filesystem_error);
    EXPECT_EQ(log(), "[INFO] first\n");
    Logger::instance().info("second", "", 0);  // the mutex was released; the file stays closed
    EXPECT_EQ(log(), "[INFO] first\n");
}

}  // namespace
}  // namespace qlt::hybrid
