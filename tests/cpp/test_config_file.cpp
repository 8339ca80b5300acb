// config.json: numeric settings written as floating-point numbers read as the JSON reader
// converts them, and those outside a setting's range are refused with a clear error.
#include <gtest/gtest.h>

#include <string>

#include "database/config_file.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

// The directory object lives until the return expression has been evaluated, so the file is still
// there while it is being read.
Result<DatabaseConfig> read_text(const std::string& text) {
    const testing::TempDirectory directory;
    testing::write_file(directory / "config.json", text);
    return read_config_file(directory / "config.json", directory.path());
}

TEST(ConfigFile, FractionsInRangeAreCutOff) {
    // Cutting goes toward zero: 384.9 becomes 384 and -0.5 becomes 0, which is Cosine. Rounding
    // down would turn -0.5 into -1 instead.
    const auto config = read_text(R"({"dimension": 384.9, "metric": -0.5, "hnsw_m": 1e3})");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->dimension, 384u);
    EXPECT_EQ(config->metric, DistanceMetric::Cosine);
    EXPECT_EQ(config->hnsw_m, 1000u);
    // This is the largest 32-bit value plus a half. It is accepted because the fraction is
    // dropped, whereas 4294967296.0 in the next test is refused.
    const auto largest = read_text(R"({"dimension": 4294967295.5})");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->dimension, 4294967295u);
}

TEST(ConfigFile, FloatingPointSettingsOutOfRangeAreRefused) {
    // Each message repeats the number as the reader holds it, so 1e300 comes back as 1e+300. The
    // last value is 2^64 written without a decimal point; it does not fit a 64-bit integer, so it
    // is read as floating point and printed with an exponent.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"dimension": 1e300})",
         "Out-of-range dimension in config file: 1e+300 (expected a number from 0 to 4294967295)"},
        {R"({"dimension": -1.0})",
         "Out-of-range dimension in config file: -1.0 (expected a number from 0 to 4294967295)"},
        {R"({"dimension": 4294967296.0})",
         "Out-of-range dimension in config file: 4294967296.0 (expected a number from 0 to 4294967295)"},
        {R"({"dimension": 16, "metric": -1e30})",
         "Out-of-range metric in config file: -1e+30 (expected a number from -2147483648 to 2147483647)"},
        {R"({"hnsw_m": 18446744073709551616})",
         "Out-of-range hnsw_m in config file: 1.8446744073709552e+19 (expected a number from 0 to "
         "18446744073709551615)"},
    };
    for (const auto& [text, message] : cases) {
        const auto config = read_text(text);
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error().code, ErrorCode::InvalidFormat);
        EXPECT_EQ(config.error().message, message);
    }
}

}  // namespace
}  // namespace qlt
