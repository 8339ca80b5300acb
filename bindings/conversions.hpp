// Conversions shared by every binding: core errors to RuntimeError, NumPy arrays to views.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/vector.hpp"
#include "errors.hpp"

namespace qlt::bindings {

namespace py = pybind11;

// A float32 argument: NumPy converts other inputs (lists, other dtypes) and copies arrays that
// are not C-contiguous, so the data can be viewed in logical element order.
using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The dtype's name when `source`, read as NumPy reads it, holds complex values; nothing
// otherwise. Converting those to float32 would keep only their real parts, so every float32
// argument refuses them, as NumPy's same-kind casting does.
inline std::optional<std::string> complex_dtype(py::handle source) {
    if (FloatArray::check_(source)) return std::nullopt;
    const py::array values = py::array::ensure(source);
    if (!values || values.dtype().kind() != 'c') return std::nullopt;
    return py::str(values.dtype()).cast<std::string>();
}

// View of a one-dimensional float32 array; valid while the array lives.
inline VectorView as_view(const FloatArray& array) {
    if (array.ndim() != 1) throw std::runtime_error("Expected 1D array");
    // A view counts its values in 32 bits; a longer array must not be cut to another vector.
    if (static_cast<uint64_t>(array.shape(0)) > UINT32_MAX) {
        throw std::runtime_error("Array too long: at most 4294967295 values");
    }
    return VectorView{array.data(), static_cast<uint32_t>(array.shape(0))};
}

// View of a two-dimensional float32 array as rows of vectors, or of a one-dimensional one as a
// single row when `one_row_allowed`; valid while the array lives.
inline VectorRows as_rows(const FloatArray& array, bool one_row_allowed) {
    if (one_row_allowed && array.ndim() == 1) {
        const VectorView row = as_view(array);
        return VectorRows{row.data, 1, row.size};
    }
    if (array.ndim() != 2) throw std::runtime_error(one_row_allowed ? "Expected 1D or 2D array" : "Expected 2D array");
    if (static_cast<uint64_t>(array.shape(1)) > UINT32_MAX) {
        throw std::runtime_error("Array rows too long: at most 4294967295 values");
    }
    return VectorRows{array.data(), static_cast<size_t>(array.shape(0)), static_cast<uint32_t>(array.shape(1))};
}

// Runs `work` with the interpreter lock released, so that other Python threads run meanwhile.
// `work` must touch no Python object: arguments are converted, and views taken, beforehand;
// the result is converted once the lock is held again.
template <typename Work>
auto without_gil(Work&& work) {
    py::gil_scoped_release release;
    return work();
}

// Text as str; bytes that are not UTF-8 (a file read as it was) become U+FFFD.
inline py::str decoded_text(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// A kept text as str (decoded_text), or None.
inline py::object kept_text(const std::optional<std::string>& text) {
    if (!text) return py::none();
    return decoded_text(*text);
}

// A NumPy array of the given shape that takes over `values` without copying them.
template <typename T>
py::array_t<T> to_array(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(shape), owned->data(), owner);
}

// Raises the error's exception (errors.hpp) when the result failed; returns the value.
template <typename T>
T unwrap(Result<T> result) {
    if (!result) throw CoreError(std::move(result.error()));
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// "<ExceptionType>: <message>" of a Python error, for an Error's message.
inline std::string describe(const py::error_already_set& error) {
    return py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
           py::str(error.value()).cast<std::string>();
}

// Registration of each group of names, called by the module body in registration order.
void register_core(py::module_& m);
void register_database(py::module_& m);
void register_ingest(py::module_& m);
void register_database_functions(py::module_& m);
void register_hybrid(py::module_& m);
void register_tokenizer(py::module_& m);
void register_neighbor_selection(py::module_& m);
void register_answers(py::module_& m);
void register_installed_models(py::module_& m);
void register_record_columns(py::module_& m);

}  // namespace qlt::bindings

namespace pybind11::detail {

// FloatArray arguments convert as every array_t does, except that complex values raise
// TypeError (complex_dtype) instead of losing their imaginary parts.
template <>
struct pyobject_caster<qlt::bindings::FloatArray> {
    using type = qlt::bindings::FloatArray;

    bool load(handle src, bool convert) {
        if (!convert && !type::check_(src)) return false;
        if (const auto dtype = qlt::bindings::complex_dtype(src)) {
            throw type_error("Cannot cast array data from dtype('" + *dtype +
                             "') to dtype('float32'): the imaginary parts would be lost");
        }
        value = type::ensure(src);
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy /* policy */, handle /* parent */) {
        return src.inc_ref();
    }
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

}  // namespace pybind11::detail
