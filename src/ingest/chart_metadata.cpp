/*
 * Starts from the default metadata of an image and replaces its date only when the directory path
 * or file name holds one.
 */
#include "ingest/chart_metadata.hpp"

#include "database/image_metadata.hpp"
#include "ingest/text_scanners.hpp"

namespace qlt {

Metadata chart_metadata(const std::filesystem::path& path) {
    Metadata metadata = image_metadata(path);
    auto date = extract_date(path.parent_path().string());
    if (!date) date = extract_date(path.filename().string());
    if (date) metadata.date = std::move(*date);
    return metadata;
}

}  // namespace qlt
