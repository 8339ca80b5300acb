/*
 * Holds one shared runtime pointer behind a mutex; installing replaces it, while callers that
 * already fetched the old one keep it alive.
 */
#include "embedding/encoder_runtime.hpp"

#include <mutex>

namespace qlt {
namespace {

std::mutex runtime_mutex;
std::shared_ptr<const EncoderRuntime> runtime;

}  // namespace

void install_encoder_runtime(std::shared_ptr<const EncoderRuntime> installed) {
    std::lock_guard guard(runtime_mutex);
    runtime = std::move(installed);
}

std::shared_ptr<const EncoderRuntime> installed_encoder_runtime() {
    std::lock_guard guard(runtime_mutex);
    return runtime;
}

}  // namespace qlt
