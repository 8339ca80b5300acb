// Error codes, the error record and the result type every fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace qlt {

enum class ErrorCode : uint8_t {
    DimensionMismatch = 1,
    AlreadyExists = 2,
    InvalidDocument = 5,
    NotFound = 6,
    CapacityExceeded = 7,
    InvalidFormat = 8,
    IoError = 10,
    InvalidQuery = 13,
    NotSupported = 15,
};

struct Error {
    ErrorCode code;
    std::string message;
};

// Either a value or an Error, never both. Result<void> carries only the outcome.
template <typename T>
using Result = std::expected<T, Error>;

// Builds the failing side of any Result: `return fail(ErrorCode::NotFound, "...");`
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return std::unexpected<Error>(Error{code, std::move(message)});
}

}  // namespace qlt
