/*
 * Imports a package on demand and hands back an ImportError as a failed Result.
 */
#include "python_packages.hpp"

namespace qlt::bindings {

Result<py::module_> import_package(const char* module, const char* package) {
    try {
        return py::module_::import(module);
    } catch (py::error_already_set& error) {
        // Subclasses such as ModuleNotFoundError match too; anything else propagates to the
        // caller.
        if (!error.matches(PyExc_ImportError)) throw;
        return fail(ErrorCode::NotSupported, std::string("The encoders need the Python package ") + package +
                                                 ": pip install 'pyqlt[onnx]'");
    }
}

}  // namespace qlt::bindings
