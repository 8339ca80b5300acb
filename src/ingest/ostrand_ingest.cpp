#include "ingest/ostrand_ingest.hpp"

#include <exception>
#include <future>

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

// One file of a run on its way through. A journal or report waits, read and parsed, for its
// batch's encoding; a chart waits for its turn, so that files are stored in listing order; a
// file skipped or failed before that is finished.
struct OstrandIngest::Pending {
    std::filesystem::path path;
    DocumentType kind = DocumentType::Unknown;
    std::optional<StoredFile> stored{};  // the records a changed file replaces (skip_unchanged)
    std::optional<ParsedDocument> document{};
    Metadata metadata{};
    bool finished = false;
    std::optional<std::string> failure{};
};

namespace {

// Texts per encoding batch: enough windows for full model runs, while one batch's texts stay
// a few megabytes and a run stopped part-way has little encoded in vain.
constexpr size_t kBatchFiles = 64;
constexpr size_t kBatchBytes = 4 << 20;

}  // namespace

Result<IngestStats> OstrandIngest::ingest(const IngestConfig& config, const IngestProgress& progress) {
    std::lock_guard guard(mutex_);
    if (auto usable = refuse_nul_in_path(config.ostrand_output); !usable) return std::unexpected(usable.error());
    const auto files = collect_files(config);
    IngestStats stats;
    uint64_t done = 0;
    bool stopped = false;

    // The texts of one batch are encoded on a thread of their own while the files of the next
    // batch are read, parsed and hashed; the files are then stored in listing order.
    std::vector<Pending> batch, encoding;
    size_t batch_bytes = 0;
    std::future<std::vector<Result<std::vector<float>>>> vectors;
    const auto store_encoded = [&] {
        if (!vectors.valid()) return;
        auto encoded = vectors.get();
        size_t next_text = 0;
        for (Pending& file : encoding) {
            Result<std::vector<float>> vector = fail(ErrorCode::InvalidDocument, "");
            if (file.document) vector = std::move(encoded[next_text++]);
            if (stopped) continue;
            store(file, std::move(vector), stats);
            if (progress && !progress(++done, files.size())) stopped = true;
        }
        encoding.clear();
    };
    const auto send_batch = [&] {
        store_encoded();
        encoding = std::move(batch);
        batch.clear();
        batch_bytes = 0;
        vectors = std::async(std::launch::async, [this, &encoding] {
            std::vector<std::string_view> texts;
            for (const Pending& file : encoding) {
                if (file.document) texts.push_back(file.document->content);
            }
            return db_.encode_texts(texts);
        });
    };
    for (const auto& path : files) {
        if (stopped) break;
        batch.push_back(prepare(path, config, stats));
        if (batch.back().document) batch_bytes += batch.back().document->content.size();
        if (batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes) send_batch();
    }
    if (!stopped && !batch.empty()) send_batch();
    store_encoded();
    last_stats_ = stats;
    return stats;
}

OstrandIngest::Pending OstrandIngest::prepare(const std::filesystem::path& path, const IngestConfig& config,
                                              IngestStats& stats) {
    Pending file{.path = path};
    if (config.incremental && processed_files_.contains(path.string())) {
        ++stats.skipped;
        file.finished = true;
        return file;
    }
    // Dispatch goes by the file name alone: a journal-named file in "reports" is read as a
    // journal and a PNG with a report word in its name as a text report. A record the JSON
    // writer refuses (text that is not UTF-8) fails that file alone.
    file.kind = classify_document(path.filename().string(), "");
    try {
        if (config.skip_unchanged) {
            file.stored = find_stored_file(db_, path, file.kind);
            if (file.stored && file.stored->unchanged) {
                ++stats.skipped;
                file.finished = true;
                if (config.reindex_texts && file.kind != DocumentType::Chart && db_.keeps_texts()) {
                    auto kept = keep_missing_texts(path, file.stored->ids);
                    if (!kept) file.failure = kept.error().message;
                }
                return file;
            }
        }
        if (file.kind == DocumentType::Chart) return file;
        const bool journal = file.kind == DocumentType::Journal;
        auto document = read_markdown(path, journal ? "Failed to open journal file" : "Failed to open report file");
        if (!document) {
            file.finished = true;
            file.failure = document.error().message;
            return file;
        }
        file.metadata = build_metadata(*document, path);
        if (journal) file.metadata.type = DocumentType::Journal;
        file.document = std::move(*document);
    } catch (const std::exception& error) {
        file.finished = true;
        file.failure = error.what();
    }
    return file;
}

void OstrandIngest::store(Pending& file, Result<std::vector<float>> vector, IngestStats& stats) {
    if (file.finished) {
        if (file.failure) record_failure(stats, file.path, *file.failure);
        return;
    }
    try {
        Result<uint64_t> added = fail(ErrorCode::InvalidDocument, "");
        if (!file.document) {
            added = ingest_by_name(file.path, file.kind, file.stored ? file.stored->content_hash : "", stats);
        } else if (!vector) {
            added = std::unexpected(vector.error());
        } else {
            const VectorView view{vector->data(), uint32_t(vector->size())};
            const auto text = db_.keeps_texts() ? std::optional<std::string_view>(file.document->content) : std::nullopt;
            added = counted(remember(file.path, db_.add_vector(view, file.metadata, text)),
                            file.kind == DocumentType::Journal ? stats.journals_added : stats.reports_added);
        }
        // The new record goes in before the old ones go out, so a failure at any point leaves
        // at least one version of the file stored.
        if (added && file.stored) {
            for (uint64_t old_id : file.stored->ids) {
                if (auto removed = db_.remove(old_id); !removed) {
                    added = std::unexpected(removed.error());
                    break;
                }
            }
        }
        if (!added) record_failure(stats, file.path, added.error().message);
    } catch (const std::exception& error) {
        record_failure(stats, file.path, error.what());
    }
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
