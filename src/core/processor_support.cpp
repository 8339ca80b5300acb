#include "core/processor_support.hpp"

namespace qlt {

std::string missing_processor_features() {
    // The compiler's run-time check also asks the operating system whether it saves the
    // 256-bit registers, so "supported" means usable.
    __builtin_cpu_init();
    std::string missing;
    const auto note = [&missing](bool present, const char* name) {
        if (present) return;
        if (!missing.empty()) missing += " and ";
        missing += name;
    };
    note(__builtin_cpu_supports("avx2"), "AVX2");
    note(__builtin_cpu_supports("fma"), "FMA");
    return missing;
}

bool avx512_vnni_usable() {
    // As above, "supported" includes the operating system saving the 512-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vnni");
}

}  // namespace qlt
