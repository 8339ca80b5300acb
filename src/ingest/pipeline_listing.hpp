// The files of the pipeline's output directory that an ingest run reads.
#pragma once

#include <filesystem>
#include <vector>

#include "ingest/ingest_records.hpp"

namespace qlt {

// Journals ("*.md" whose name contains "Journal", in the directory itself), then charts
// ("*.png" in "charts"), then reports ("*.md" in "reports"), each group in directory order.
// Names alone decide (folders included, extensions case-sensitive, no recursion). With
// since_date set, paths whose file name carries a lower date are dropped.
// A missing output directory gives an empty list; any other file-system failure throws
// std::filesystem::filesystem_error.
std::vector<std::filesystem::path> collect_files(const IngestConfig& config);

}  // namespace qlt
