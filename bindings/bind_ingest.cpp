// IngestStats, IngestConfig and OstrandIngest.
#include "conversions.hpp"

namespace qlt::bindings {

void register_ingest(py::module_&) {}

}  // namespace qlt::bindings
