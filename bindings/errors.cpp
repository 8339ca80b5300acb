#include "errors.hpp"

#include <string>

namespace qlt::bindings {
namespace {

PyObject* database_locked_error = nullptr;

PyObject* exception_class(Failure failure) {
    switch (failure) {
    case Failure::Locked:
        return database_locked_error;
    case Failure::BadArgument:
        return PyExc_ValueError;
    case Failure::OutOfRange:
        return PyExc_IndexError;
    case Failure::Other:
        break;
    }
    return PyExc_RuntimeError;
}

// Opening a directory that another database object holds: the exception keeps the error's
// message and carries, as its cause, which object is in the way and how to let it go.
void set_python_error(const CoreError& raised) {
    const Error& error = raised.error();
    if (error.failure == Failure::Locked && raised.opening()) {
        const std::string reason = "another database object holds the directory " + raised.opening()->string() +
                                   "; close it (close() or the end of its with block) first";
        PyErr_SetString(PyExc_RuntimeError, reason.c_str());
        py::raise_from(database_locked_error, error.message.c_str());
        return;
    }
    PyErr_SetString(exception_class(error.failure), error.message.c_str());
}

}  // namespace

void register_errors(py::module_& m) {
    database_locked_error = PyErr_NewExceptionWithDoc(
        "pyqlt.DatabaseLockedError", "Another database object, in this process or another, holds the directory.",
        PyExc_RuntimeError, nullptr);
    if (database_locked_error == nullptr) throw py::error_already_set();
    m.add_object("DatabaseLockedError", py::handle(database_locked_error));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const CoreError& raised) {
            set_python_error(raised);
        }
    });
}

}  // namespace qlt::bindings
