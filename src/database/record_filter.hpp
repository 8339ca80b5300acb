// The filters of QueryOptions as one test of a record, shared by the batch queries and the
// lexical side of a question, so both return only the records the caller asked for.
#pragma once

#include "core/records.hpp"

namespace qlt {

inline bool restricts(const QueryOptions& options) {
    return options.type_filter || options.date_filter || options.asset_filter || options.date_from ||
           options.date_to || options.bias_filter;
}

inline bool matches(const Metadata& record, const QueryOptions& options) {
    return (!options.type_filter || record.type == *options.type_filter) &&
           (!options.date_filter || record.date == *options.date_filter) &&
           (!options.asset_filter || record.asset == *options.asset_filter) &&
           (!options.date_from || record.date >= *options.date_from) &&
           (!options.date_to || record.date <= *options.date_to) &&
           (!options.bias_filter || record.bias == *options.bias_filter);
}

}  // namespace qlt
