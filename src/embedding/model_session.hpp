// One loaded inference model, seen from the core: named tensors in, its first output out. The
// runtime that executes it lives above the core and is handed in as a ModelLoader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace qlt {

struct TensorInput {
    std::string name;
    std::vector<int64_t> shape;
    std::variant<std::span<const int64_t>, std::span<const float>> values;
};

struct TensorOutput {
    std::vector<int64_t> shape;
    std::vector<float> values;  // row-major
};

class ModelSession {
public:
    virtual ~ModelSession() = default;
    // Runs the model on the inputs it declares (inputs it does not declare are left out) and
    // returns its first output. Safe to call from several threads at once.
    virtual Result<TensorOutput> run(std::span<const TensorInput> inputs) = 0;
};

// Opens a model file; a file that is missing or not a model is an Error.
using ModelLoader = std::function<Result<std::unique_ptr<ModelSession>>(const std::filesystem::path&)>;

}  // namespace qlt
