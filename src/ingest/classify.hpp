// Decides the kind of a pipeline file from its name and, failing that, from the head of its text.
#pragma once

#include <string_view>

#include "core/types.hpp"

namespace qlt {

// Name words first (in a fixed order, case-insensitive), then an image extension, then a few
// phrases in the first 500 bytes of the content. An empty content means "by name only".
DocumentType classify_document(std::string_view file_name, std::string_view content);

}  // namespace qlt
