// The metadata an image gets when its caller supplies none.
#pragma once

#include <filesystem>

#include "core/records.hpp"

namespace qlt {

// Type Chart, source_file the path's text, asset the file name up to, not including, its last
// "." (empty when the name has none), created_at and updated_at now. The date stays empty.
Metadata image_metadata(const std::filesystem::path& image);

}  // namespace qlt
