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

// What a caller can do about a failure, finer than its code (which stays the one each
// operation has always reported): Python raises each as a class of its own, or as the built-in
// class that callers catch for it.
enum class Failure : uint8_t {
    Other,        // RuntimeError
    Locked,       // another open database object holds the file: DatabaseLockedError
    BadArgument,  // a value that does not parse as what it must be: ValueError
    OutOfRange,   // a number beyond what its type holds: IndexError
};

struct Error {
    ErrorCode code;
    std::string message;
    Failure failure = Failure::Other;
};

// Either a value or an Error, never both. Result<void> carries only the outcome.
template <typename T>
using Result = std::expected<T, Error>;

// Builds the failing side of any Result: `return fail(ErrorCode::NotFound, "...");`
inline std::unexpected<Error> fail(ErrorCode code, std::string message, Failure failure = Failure::Other) {
    return std::unexpected<Error>(Error{code, std::move(message), failure});
}

}  // namespace qlt
