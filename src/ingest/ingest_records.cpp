/*
 * Joins the counters of a run into one line of text, with zero counts written out like the others.
 */
#include "ingest/ingest_records.hpp"

namespace qlt {

std::string repr(const IngestStats& stats) {
    return "<IngestStats journals=" + std::to_string(stats.journals_added) +
           " charts=" + std::to_string(stats.charts_added) +
           " reports=" + std::to_string(stats.reports_added) +
           " errors=" + std::to_string(stats.errors) + ">";
}

}  // namespace qlt
