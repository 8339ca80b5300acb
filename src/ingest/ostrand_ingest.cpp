#include "ingest/ostrand_ingest.hpp"

#include <exception>

#include "core/path_check.hpp"
#include "database/vector_database.hpp"
#include "ingest/chart_metadata.hpp"
#include "ingest/classify.hpp"
#include "ingest/document_parser.hpp"
#include "ingest/pipeline_listing.hpp"
#include "ingest/text_file.hpp"

namespace qlt {
namespace {

void record_failure(IngestStats& stats, const std::filesystem::path& path, std::string_view message) {
    ++stats.errors;
    stats.error_messages.push_back(path.string() + ": " + std::string(message));
}

}  // namespace

Result<IngestStats> OstrandIngest::ingest(const IngestConfig& config) {
    if (auto usable = refuse_nul_in_path(config.ostrand_output); !usable) return std::unexpected(usable.error());
    const auto files = collect_files(config);
    IngestStats stats;
    for (const auto& path : files) {
        if (config.incremental && processed_files_.contains(path.string())) {
            ++stats.skipped;
            continue;
        }
        try {
            auto added = ingest_by_name(path, stats);
            if (!added) record_failure(stats, path, added.error().message);
        } catch (const std::exception& error) {
            record_failure(stats, path, error.what());
        }
    }
    last_stats_ = stats;
    return stats;
}

// Dispatch goes by the file name alone: a journal-named file in "reports" is read as a journal
// and a PNG with a report word in its name as a text report.
Result<uint64_t> OstrandIngest::ingest_by_name(const std::filesystem::path& path, IngestStats& stats) {
    using Reader = Result<uint64_t> (OstrandIngest::*)(const std::filesystem::path&);
    Reader reader = &OstrandIngest::ingest_report;
    uint64_t* added_counter = &stats.reports_added;
    switch (classify_document(path.filename().string(), "")) {
    case DocumentType::Journal:
        reader = &OstrandIngest::ingest_journal;
        added_counter = &stats.journals_added;
        break;
    case DocumentType::Chart:
        reader = &OstrandIngest::ingest_chart;
        added_counter = &stats.charts_added;
        break;
    default:
        break;
    }
    auto added = (this->*reader)(path);
    if (added) ++*added_counter;
    return added;
}

Result<uint64_t> OstrandIngest::ingest_journal(const std::filesystem::path& path) {
    return ingest_markdown(path, "Failed to open journal file", DocumentType::Journal);
}

Result<uint64_t> OstrandIngest::ingest_report(const std::filesystem::path& path) {
    return ingest_markdown(path, "Failed to open report file", std::nullopt);
}

// The whole content is what gets encoded: it is what a later text query should match, and the
// title, summary and sections are all parts of it.
Result<uint64_t> OstrandIngest::ingest_markdown(const std::filesystem::path& path,
                                                std::string_view open_failure,
                                                std::optional<DocumentType> forced_type) {
    if (auto usable = refuse_nul_in_path(path); !usable) return std::unexpected(usable.error());
    auto content = read_text_file(path);
    if (!content) return fail(ErrorCode::IoError, std::string(open_failure));
    // Only the record's fields are parsed: the title, sections and links are not stored.
    const ParsedDocument document = parse_record_fields(std::move(*content), path.filename().string());
    Metadata metadata = build_metadata(document, path);
    if (forced_type) metadata.type = *forced_type;
    return remember(path, db_.add_text(document.content, metadata));
}

// The image is not opened here; the encoder reads it.
Result<uint64_t> OstrandIngest::ingest_chart(const std::filesystem::path& path) {
    if (auto usable = refuse_nul_in_path(path); !usable) return std::unexpected(usable.error());
    return remember(path, db_.add_image(path, chart_metadata(path)));
}

Result<uint64_t> OstrandIngest::remember(const std::filesystem::path& path, Result<uint64_t> added) {
    if (added) processed_files_.insert(path.string());
    return added;
}

}  // namespace qlt
