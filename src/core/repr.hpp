// Short text forms of records, used as their Python __repr__.
#pragma once

#include <string>

#include "core/records.hpp"

namespace qlt {

std::string repr(const Metadata& metadata);
std::string repr(const QueryResult& result);
std::string repr(const IndexStats& stats);

}  // namespace qlt
