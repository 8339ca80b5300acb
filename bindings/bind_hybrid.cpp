// BM25Config, BM25Result, BM25Engine, FusionMethod, HybridSearchConfig, HybridResult and
// HybridSearchEngine.
#include "conversions.hpp"

namespace qlt::bindings {

void register_hybrid(py::module_&) {}

}  // namespace qlt::bindings
