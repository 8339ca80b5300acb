// OstrandIngest: loads the analysis pipeline's output directory into a VectorDatabase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"
#include "core/types.hpp"
#include "ingest/ingest_records.hpp"

namespace qlt {

class VectorDatabase;

// Calls on one object from several threads run one after the other. Several objects may share
// one database.
class OstrandIngest {
public:
    // The database is not owned and must outlive this object.
    explicit OstrandIngest(VectorDatabase& db) : db_(db) {}

    // Lists the output directory and hands each file to the reader its name selects. Per-file
    // failures are counted with a message each and never stop the run, so the result always
    // holds statistics. A listing failure throws std::filesystem::filesystem_error and leaves
    // last_stats() unchanged. `progress`, when given, hears of every file and may stop the run.
    Result<IngestStats> ingest(const IngestConfig& config, const IngestProgress& progress = {});

    // The readers add one file and return its new id. The markdown readers also throw the
    // figure conversion errors of parse_markdown.
    Result<uint64_t> ingest_journal(const std::filesystem::path& path);
    Result<uint64_t> ingest_report(const std::filesystem::path& path);
    Result<uint64_t> ingest_chart(const std::filesystem::path& path);

    // The statistics of the latest completed run; all zero before the first.
    IngestStats last_stats() const;

private:
    struct Pending;
    // Everything a run does to one file before its text is encoded: the incremental and
    // unchanged checks, then reading and parsing. A file that needs no encoding is finished here.
    Pending prepare(const std::filesystem::path& path, const IngestConfig& config, IngestStats& stats);
    // Stores one prepared file with its encoded vector and counts it.
    void store(Pending& file, Result<std::vector<float>> vector, IngestStats& stats);
    // Reads, parses and adds a markdown file; the type is forced when given, else classified.
    Result<uint64_t> ingest_markdown(const std::filesystem::path& path, std::string_view open_failure,
                                     std::optional<DocumentType> forced_type);
    // `content_hash`, when not empty, is recorded on a chart (markdown records always carry one).
    Result<uint64_t> ingest_by_name(const std::filesystem::path& path, DocumentType kind,
                                    const std::string& content_hash, IngestStats& stats);
    // Gives the records of an unchanged markdown file that lack their text the file's text.
    Result<void> keep_missing_texts(const std::filesystem::path& path, std::span<const uint64_t> ids);
    Result<uint64_t> add_chart(const std::filesystem::path& path, const std::string& content_hash);
    Result<uint64_t> remember(const std::filesystem::path& path, Result<uint64_t> added);

    VectorDatabase& db_;
    // Recursive: a run calls the public readers.
    mutable std::recursive_mutex mutex_;
    IngestStats last_stats_;
    // Path texts added successfully by this object, through a run or a direct reader call.
    // Held in memory only, so a new object starts empty.
    std::unordered_set<std::string> processed_files_;
};

}  // namespace qlt
