// The settings of one ingest run and the counters it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qlt {

struct IngestConfig {
    std::filesystem::path ostrand_output;  // the pipeline's output directory
    bool include_journals = true;          // "*Journal*.md" in the directory itself
    bool include_charts = true;            // "*.png" in its "charts" folder
    bool include_reports = true;           // "*.md" in its "reports" folder
    bool overwrite_existing = false;       // carried only: no step of a run reads it
    bool incremental = true;               // skip paths this ingest object already added
    std::optional<std::string> since_date; // drop files whose name carries an earlier date
};

struct IngestStats {
    uint64_t journals_added = 0;
    uint64_t charts_added = 0;
    uint64_t reports_added = 0;
    uint64_t skipped = 0;
    uint64_t errors = 0;
    std::vector<std::string> error_messages;  // "<path>: <message>", in processing order
};

// "<IngestStats journals=3 charts=5 reports=2 errors=0>"; skipped and the messages not shown.
std::string repr(const IngestStats& stats);

}  // namespace qlt
