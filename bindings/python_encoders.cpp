/*
 * Wraps Python callables as the text and image encoders. An encode call hands PythonFunction::call
 * a lambda that builds the str argument, and call runs it only once it holds the interpreter lock.
 * The returned object is then checked for complex values, for numbers and for shape, and copied
 * into a plain vector that needs no Python any more. A Python exception from the argument or the
 * function becomes an InvalidDocument error.
 */
#include "python_encoders.hpp"

#include <cmath>
#include <string>

namespace qlt::bindings {
namespace {

// Holds the function and calls it; whoever drops the last reference need not hold the lock.
class PythonFunction {
public:
    PythonFunction(py::object function, uint32_t dimension, std::string role)
        : function_(std::move(function)), dimension_(dimension), role_(std::move(role)) {}
    ~PythonFunction() {
        py::gil_scoped_acquire gil;
        // Gives up the reference while the lock is held. The member's own destructor runs after
        // gil is gone and then finds a null handle.
        function_ = py::object();
    }

    Result<std::vector<float>> call(const auto& make_argument) const {
        // Declared outside the try, so the lock is still held in the handler, where describe works
        // on the Python exception.
        py::gil_scoped_acquire gil;
        try {
            py::object returned = function_(make_argument());
            if (const auto dtype = complex_dtype(returned)) {
                return fail(ErrorCode::InvalidDocument,
                            role_ + " returned complex values (dtype('" + *dtype + "')), not real numbers");
            }
            FloatArray array = FloatArray::ensure(returned);
            if (!array) {
                return fail(ErrorCode::InvalidDocument,
                            role_ + " returned " + py::str(py::type::of(returned).attr("__name__")).cast<std::string>() +
                                ", not an array of numbers");
            }
            // The ndim test comes first because shape(0) throws on a zero-dimensional array. With
            // dimension 3, shapes (4,) and (1, 3) are both refused.
            if (array.ndim() != 1 || array.shape(0) != py::ssize_t(dimension_)) {
                return fail(ErrorCode::DimensionMismatch,
                            role_ + " returned an array of shape " + py::str(array.attr("shape")).cast<std::string>() +
                                ", expected (" + std::to_string(dimension_) + ",)");
            }
            return std::vector<float>(array.data(), array.data() + array.size());
        } catch (py::error_already_set& error) {
            return fail(ErrorCode::InvalidDocument, role_ + " failed: " + describe(error));
        }
    }

private:
    py::object function_;
    uint32_t dimension_;
    std::string role_;
};

class CallableTextEncoder : public TextEncoder {
public:
    CallableTextEncoder(py::object function, uint32_t dimension)
        : function_(std::move(function), dimension, "Text encoder") {}
    Result<std::vector<float>> encode(std::string_view text) override {
        // A stray byte that is not UTF-8 (a damaged journal) reads as U+FFFD rather than
        // failing the whole text.
        return function_.call([&] {
            PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
            // A null result leaves a Python exception set; error_already_set picks it up, and call
            // reports it as it does the function's own.
            if (!decoded) throw py::error_already_set();
            // The decoder returned a new reference, so it is stolen: borrowing would leak one str
            // per call.
            return py::reinterpret_steal<py::str>(decoded);
        });
    }

private:
    PythonFunction function_;
};

class CallableImageEncoder : public ImageEncoder {
public:
    CallableImageEncoder(py::object function, uint32_t dimension)
        : function_(std::move(function), dimension, "Image encoder") {}
    // The path reaches the function as os.fsdecode would give it, so any file name works.
    Result<std::vector<float>> encode(const std::filesystem::path& image) override {
        return function_.call([&] {
            const std::string& bytes = image.native();
            PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), Py_ssize_t(bytes.size()));
            if (!text) throw py::error_already_set();
            return py::reinterpret_steal<py::str>(text);
        });
    }

private:
    PythonFunction function_;
};

}  // namespace

std::shared_ptr<TextEncoder> text_encoder_calling(py::object function, uint32_t dimension) {
    return std::make_shared<CallableTextEncoder>(std::move(function), dimension);
}

std::shared_ptr<ImageEncoder> image_encoder_calling(py::object function, uint32_t dimension) {
    return std::make_shared<CallableImageEncoder>(std::move(function), dimension);
}

}  // namespace qlt::bindings
