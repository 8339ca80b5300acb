// Importing the Python packages the encoder build runs on, with an Error naming the package
// and its install command when one is missing.
#pragma once

#include <string>

#include "../conversions.hpp"

namespace qlt::bindings {

// Call with the interpreter lock held.
Result<py::module_> import_package(const char* module, const char* package);

}  // namespace qlt::bindings
