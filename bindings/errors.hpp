// The one place where a core failure becomes a Python exception: the class follows the
// failure's kind, the text is the error's message.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>

#include <pybind11/pybind11.h>

#include "core/error.hpp"

namespace qlt::bindings {

namespace py = pybind11;

// A core failure on its way to Python. Thrown (also where the interpreter lock is released),
// and turned into the Python exception of its kind by the translator that register_errors
// installs, once the lock is held again.
class CoreError : public std::exception {
public:
    // `opening`: the database directory whose opening failed, if that is what failed.
    explicit CoreError(Error error, std::optional<std::filesystem::path> opening = std::nullopt)
        : error_(std::move(error)), opening_(std::move(opening)) {}
    const char* what() const noexcept override { return error_.message.c_str(); }
    const Error& error() const { return error_; }
    const std::optional<std::filesystem::path>& opening() const { return opening_; }

private:
    Error error_;
    std::optional<std::filesystem::path> opening_;
};

// DatabaseLockedError (a RuntimeError: another database object holds the directory) and the
// translator of CoreError.
void register_errors(py::module_& m);

}  // namespace qlt::bindings
