#include "ingest/ostrand_ingest.hpp"

#include <exception>

#include "core/path_check.hpp"
#include "database/vector_database.hpp"
#include "ingest/chart_metadata.hpp"
#include "ingest/classify.hpp"
#include "ingest/document_parser.hpp"
#include "ingest/pipeline_listing.hpp"
#include "ingest/stored_file.hpp"
#include "ingest/text_file.hpp"

namespace qlt {
namespace {

void record_failure(IngestStats& stats, const std::filesystem::path& path, std::string_view message) {
    ++stats.errors;
    stats.error_messages.push_back(path.string() + ": " + std::string(message));
}

// Only the record's fields are parsed: the title, sections and links are not stored.
Result<ParsedDocument> read_markdown(const std::filesystem::path& path, std::string_view open_failure) {
    if (auto usable = refuse_nul_in_path(path); !usable) return std::unexpected(usable.error());
    auto content = read_text_file(path);
    if (!content) return fail(ErrorCode::IoError, std::string(open_failure));
    return parse_record_fields(std::move(*content), path.filename().string());
}

Result<uint64_t> counted(Result<uint64_t> added, uint64_t& counter) {
    if (added) ++counter;
    return added;
}

}  // namespace

Result<IngestStats> OstrandIngest::ingest(const IngestConfig& config, const IngestProgress& progress) {
    std::lock_guard guard(mutex_);
    if (auto usable = refuse_nul_in_path(config.ostrand_output); !usable) return std::unexpected(usable.error());
    const auto files = collect_files(config);
    IngestStats stats;
    uint64_t done = 0;
    for (const auto& path : files) {
        if (config.incremental && processed_files_.contains(path.string())) {
            ++stats.skipped;
        } else {
            // Dispatch goes by the file name alone: a journal-named file in "reports" is read as
            // a journal and a PNG with a report word in its name as a text report. A record the
            // JSON writer refuses (text that is not UTF-8) fails that file alone.
            const DocumentType kind = classify_document(path.filename().string(), "");
            try {
                auto added = config.skip_unchanged ? replace_stored(path, kind, config.reindex_texts, stats)
                                                   : ingest_by_name(path, kind, "", stats);
                if (!added) record_failure(stats, path, added.error().message);
            } catch (const std::exception& error) {
                record_failure(stats, path, error.what());
            }
        }
        if (progress && !progress(++done, files.size())) break;
    }
    last_stats_ = stats;
    return stats;
}

Result<uint64_t> OstrandIngest::ingest_by_name(const std::filesystem::path& path, DocumentType kind,
                                               const std::string& content_hash, IngestStats& stats) {
    switch (kind) {
    case DocumentType::Journal:
        return counted(ingest_journal(path), stats.journals_added);
    case DocumentType::Chart:
        return counted(add_chart(path, content_hash), stats.charts_added);
    default:
        return counted(ingest_report(path), stats.reports_added);
    }
}

// The new record goes in before the old ones go out, so a failure at any point leaves at least
// one version of the file stored.
Result<uint64_t> OstrandIngest::replace_stored(const std::filesystem::path& path, DocumentType kind,
                                               bool reindex_texts, IngestStats& stats) {
    const auto stored = find_stored_file(db_, path, kind);
    if (stored && stored->unchanged) {
        ++stats.skipped;
        if (reindex_texts && kind != DocumentType::Chart && db_.keeps_texts()) {
            if (auto kept = keep_missing_texts(path, stored->ids); !kept) return std::unexpected(kept.error());
        }
        return 0;
    }
    auto added = ingest_by_name(path, kind, stored ? stored->content_hash : "", stats);
    if (added && stored) {
        for (uint64_t old_id : stored->ids) {
            if (auto removed = db_.remove(old_id); !removed) return std::unexpected(removed.error());
        }
    }
    return added;
}

IngestStats OstrandIngest::last_stats() const {
    std::lock_guard guard(mutex_);
    return last_stats_;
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
    const auto document = read_markdown(path, open_failure);
    if (!document) return std::unexpected(document.error());
    Metadata metadata = build_metadata(*document, path);
    if (forced_type) metadata.type = *forced_type;
    return remember(path, db_.add_text(document->content, metadata));
}

Result<void> OstrandIngest::keep_missing_texts(const std::filesystem::path& path, std::span<const uint64_t> ids) {
    std::optional<Result<ParsedDocument>> document;
    for (const uint64_t id : ids) {
        auto kept = db_.get_text(id);
        if (!kept) return std::unexpected(kept.error());
        if (*kept) continue;
        if (!document) document = read_markdown(path, "Failed to open file");
        if (!*document) return std::unexpected(document->error());
        if (auto set = db_.set_text(id, (*document)->content); !set) return set;
    }
    return {};
}

Result<uint64_t> OstrandIngest::ingest_chart(const std::filesystem::path& path) { return add_chart(path, ""); }

// The image is not opened here; the encoder reads it.
Result<uint64_t> OstrandIngest::add_chart(const std::filesystem::path& path, const std::string& content_hash) {
    if (auto usable = refuse_nul_in_path(path); !usable) return std::unexpected(usable.error());
    Metadata metadata = chart_metadata(path);
    metadata.content_hash = content_hash;
    return remember(path, db_.add_image(path, metadata));
}

Result<uint64_t> OstrandIngest::remember(const std::filesystem::path& path, Result<uint64_t> added) {
    std::lock_guard guard(mutex_);
    if (added) processed_files_.insert(path.string());
    return added;
}

}  // namespace qlt
