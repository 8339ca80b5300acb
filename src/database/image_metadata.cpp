/*
 * Fills in default metadata from an image's path alone, without opening the image:
 * "charts/gold.h4.png" gives the asset "gold.h4", and ".png" an empty one.
 */
#include "database/image_metadata.hpp"

#include "core/clock.hpp"

namespace qlt {

Metadata image_metadata(const std::filesystem::path& image) {
    Metadata metadata;
    metadata.type = DocumentType::Chart;
    metadata.source_file = image.string();
    const std::string name = image.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) metadata.asset = name.substr(0, dot);
    metadata.created_at = metadata.updated_at = now_ms();
    return metadata;
}

}  // namespace qlt
