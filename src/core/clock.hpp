// The current time as stored in Metadata: milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace qlt {

inline int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qlt
