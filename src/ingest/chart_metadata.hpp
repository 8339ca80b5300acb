// The metadata of a chart image of the pipeline.
#pragma once

#include <filesystem>

#include "core/records.hpp"

namespace qlt {

// The metadata of an image added without any (type Chart, source_file, asset from the file
// name, times now), plus the first YYYY-MM-DD of the parent directory's text or, failing that,
// of the file name. The file itself is not read.
Metadata chart_metadata(const std::filesystem::path& path);

}  // namespace qlt
