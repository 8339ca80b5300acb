// Process-wide text logger: one formatted line per message to standard error and to a log file
// that is rotated by size. Only INFO (level 1) is used by this system.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace qlt::hybrid {

struct LoggerConfig {
    int32_t min_level = 1;  // lowest level written; INFO is 1
    bool console_output = true;
    bool file_output = true;
    std::string log_file = "quelt.log";          // relative paths land in the working directory
    std::string anomaly_file = "anomalies.log";  // opened (and created) but never written
    uint64_t max_file_size = 10485760;           // the log file is rotated at this size
    uint64_t max_files = 5;                      // rotated copies kept beside the live file
    bool include_timestamp = true;
    bool include_thread_id = true;
    bool include_source_location = true;
};

class Logger {
public:
    // The single instance, created on first use with the default configuration and no file open.
    static Logger& instance();

    // Replaces the configuration and, with file output, (re)opens both files for appending.
    // A file that cannot be opened stays closed; its output is skipped without error.
    void configure(const LoggerConfig& config);

    // Writes one INFO line. The first message configures the logger with the defaults unless
    // configure() ran before. Throws std::filesystem::filesystem_error when a rotation fails;
    // the log file then stays closed and later lines go to standard error only.
    void info(std::string_view message, std::string_view file, int line);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;
    ~Logger();

    void configure_locked(const LoggerConfig& config);
    void rotate_locked();

    std::mutex mutex_;
    LoggerConfig config_;
    std::ofstream log_stream_;
    std::ofstream anomaly_stream_;
    bool initialised_ = false;
};

}  // namespace qlt::hybrid
