// Encoders that call a Python function: text (str) or image path (str) in, a one-dimensional
// array of the database's dimension out. The interpreter lock is taken only around the call,
// and anything the function raises or returns amiss becomes the operation's Error.
#pragma once

#include <memory>

#include "conversions.hpp"
#include "embedding/encoders.hpp"

namespace qlt::bindings {

std::shared_ptr<TextEncoder> text_encoder_calling(py::object function, uint32_t dimension);
std::shared_ptr<ImageEncoder> image_encoder_calling(py::object function, uint32_t dimension);

}  // namespace qlt::bindings
