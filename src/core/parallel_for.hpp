// Runs work(i) for every i below `count` on up to `threads` threads, the calling thread among
// them. Items are handed out one at a time from a shared counter, so a slow item never holds
// up the items behind it on its thread. `work` must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qlt {

template <typename Work>
void parallel_for(size_t count, uint32_t threads, const Work& work) {
    const size_t helpers = std::min<size_t>(threads, count) > 1 ? std::min<size_t>(threads, count) - 1 : 0;
    if (helpers == 0) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<size_t> next{0};
    const auto drain = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) pool.emplace_back(drain);
    drain();
}

}  // namespace qlt
