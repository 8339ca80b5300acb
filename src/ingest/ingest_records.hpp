// The settings of one ingest run and the counters it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"

namespace qlt {

struct IngestConfig {
    std::filesystem::path ostrand_output;  // the pipeline's output directory
    bool include_journals = true;          // "*Journal*.md" in the directory itself
    bool include_charts = true;            // "*.png" in its "charts" folder
    bool include_reports = true;           // "*.md" in its "reports" folder
    bool overwrite_existing = false;       // carried only: no step of a run reads it
    bool incremental = true;               // skip paths this ingest object already added
    std::optional<std::string> since_date; // drop files whose name carries an earlier date
    // Consult the database's records instead of this object's memory: a file stored with the
    // same content hash is skipped, a changed file replaces its earlier records.
    bool skip_unchanged = false;
    // With skip_unchanged, on a database that keeps texts: the records of an unchanged journal
    // or report that lack their text get it from the file, which is not encoded again.
    bool reindex_texts = false;
};

inline constexpr std::tuple kIngestConfigFields{
    Field{"ostrand_output", &IngestConfig::ostrand_output},
    Field{"include_journals", &IngestConfig::include_journals},
    Field{"include_charts", &IngestConfig::include_charts},
    Field{"include_reports", &IngestConfig::include_reports},
    Field{"overwrite_existing", &IngestConfig::overwrite_existing},
    Field{"incremental", &IngestConfig::incremental},
    Field{"since_date", &IngestConfig::since_date},
    Field{"skip_unchanged", &IngestConfig::skip_unchanged},
    Field{"reindex_texts", &IngestConfig::reindex_texts},
};

// Called after each file of a run with the files done so far and the files listed; returning
// false stops the run after that file.
using IngestProgress = std::function<bool(uint64_t done, uint64_t total)>;

struct IngestStats {
    uint64_t journals_added = 0;
    uint64_t charts_added = 0;
    uint64_t reports_added = 0;
    uint64_t skipped = 0;
    uint64_t errors = 0;
    std::vector<std::string> error_messages;  // "<path>: <message>", in processing order
};

inline constexpr std::tuple kIngestStatsFields{
    Field{"journals_added", &IngestStats::journals_added, FieldAccess::ReadOnly},
    Field{"charts_added", &IngestStats::charts_added, FieldAccess::ReadOnly},
    Field{"reports_added", &IngestStats::reports_added, FieldAccess::ReadOnly},
    Field{"skipped", &IngestStats::skipped, FieldAccess::ReadOnly},
    Field{"errors", &IngestStats::errors, FieldAccess::ReadOnly},
    Field{"error_messages", &IngestStats::error_messages, FieldAccess::ReadOnly},
};

// "<IngestStats journals=3 charts=5 reports=2 errors=0>"; skipped and the messages not shown.
std::string repr(const IngestStats& stats);

}  // namespace qlt
