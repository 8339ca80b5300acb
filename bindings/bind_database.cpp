// VectorDatabase and the module functions that create or open one.
#include "conversions.hpp"

namespace qlt::bindings {

void register_database(py::module_&) {}

void register_database_functions(py::module_&) {}

}  // namespace qlt::bindings
