// How many threads a database works on: DatabaseConfig::num_threads, where 0 means every core.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace qlt {

// Counted once: the standard library reads /sys/devices/system/cpu/online at every call, which
// would cost each query_vectors call an open, a read and a close.
inline uint32_t processor_cores() {
    static const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

// More threads than cores only take turns on them, so a larger count is held to the cores.
inline uint32_t thread_count(int32_t num_threads) {
    const uint32_t cores = processor_cores();
    return num_threads <= 0 ? cores : std::min(uint32_t(num_threads), cores);
}

inline Result<void> check_thread_setting(int32_t num_threads) {
    if (num_threads >= 0) return {};
    return fail(ErrorCode::InvalidQuery, "num_threads must be 0 (every core) or a positive number of threads, not " +
                                             std::to_string(num_threads));
}

}  // namespace qlt
