/*
 * Each message is formatted and written to its outputs while one mutex is held, so lines from
 * different threads never interleave and a rotation cannot overlap a write. info() configures the
 * logger on first use, writes to standard error and the log file, then measures the file and
 * rotates it once it has reached the limit. The methods ending in _locked expect the caller to
 * hold the mutex, which is not recursive, so they must not take it themselves.
 */
#include "logging/logger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <thread>

#include "logging/log_rotation.hpp"

namespace qlt::hybrid {
namespace {

constexpr int kInfoLevel = 1;

// "YYYY-MM-DD HH:MM:SS.mmm " in local time, from one reading of the clock.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The count since the epoch modulo 1000 leaves the part below one second: 1234567 ms gives
    // 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
    return std::string(text, length) + fraction;
}

std::string format_line(const LoggerConfig& config, std::string_view level,
                        std::string_view message, std::string_view file, int line) {
    std::string text;
    if (config.include_timestamp) text += timestamp();
    if (config.include_thread_id) {
        text += '[';
        text += std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        text += "] ";
    }
    text += '[';
    text += level;
    text += "] ";
    if (config.include_source_location && !file.empty()) {
        text += file;
        text += ':';
        text += std::to_string(line);
        text += " - ";
    }
    text += message;
    return text;
}

}  // namespace

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

Logger::~Logger() {
    std::lock_guard lock(mutex_);
    if (log_stream_.is_open()) log_stream_.flush();
    if (anomaly_stream_.is_open()) anomaly_stream_.flush();
}

void Logger::configure(const LoggerConfig& config) {
    std::lock_guard lock(mutex_);
    configure_locked(config);
}

void Logger::configure_locked(const LoggerConfig& config) {
    config_ = config;
    if (config_.file_output) {
        for (auto [stream, path] : {std::pair{&log_stream_, &config_.log_file},
                                    std::pair{&anomaly_stream_, &config_.anomaly_file}}) {
            // Opening a stream that is already open fails, so a reconfiguration closes the
            // previous file first.
            if (stream->is_open()) stream->close();
            stream->clear();
            stream->open(*path, std::ios::app);
        }
    }
    // Set even if a file could not be opened, so later messages do not repeat the default
    // configuration.
    initialised_ = true;
}

void Logger::info(std::string_view message, std::string_view file, int line) {
    // Everything, the level check included, runs under the mutex, so a concurrent configure()
    // never races with a reader of the configuration.
    std::lock_guard lock(mutex_);
    if (!initialised_) configure_locked(LoggerConfig{});
    if (config_.min_level > kInfoLevel) return;

    const std::string text = format_line(config_, "INFO", message, file, line);
    if (config_.console_output) std::cerr << text << '\n' << std::flush;
    if (config_.file_output && log_stream_.is_open()) {
        log_stream_ << text << '\n' << std::flush;
        // Moves to the end so that tellp() gives the size of the whole file, including what it
        // held before this process opened it for appending.
        log_stream_.seekp(0, std::ios::end);
        const std::streamoff size = log_stream_.tellp();
        // tellp() gives -1 on failure; without the sign check the cast would turn that into a huge
        // size and force a rotation.
        if (size >= 0 && static_cast<uint64_t>(size) >= config_.max_file_size) rotate_locked();
    }
}

void Logger::rotate_locked() {
    // Closed before the renames, so that the reopened stream starts a new file at the old path
    // instead of following the renamed one.
    log_stream_.close();
    rotate_log_files(config_.log_file, config_.max_files);
    log_stream_.clear();
    log_stream_.open(config_.log_file, std::ios::app);
}

}  // namespace qlt::hybrid
