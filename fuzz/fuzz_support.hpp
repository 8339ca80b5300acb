// What the fuzz targets share: a scratch directory of the process for the readers that take a
// path, and a check that turns a broken promise into a crash libFuzzer keeps the input of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../tests/cpp/temp_directory.hpp"

namespace qlt::fuzz {

// Created on first use, removed with its files when the process exits normally.
inline const std::filesystem::path& scratch_directory() {
    static const testing::TempDirectory directory;
    return directory.path();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Replaces `path` with exactly these bytes. Every run reuses the same few paths, so that a
// run costs one small write and no directory grows.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

// The input as the file `name` in the scratch directory.
inline std::filesystem::path scratch_file(std::string_view name, const uint8_t* data, size_t size) {
    std::filesystem::path path = scratch_directory() / name;
    write_bytes(path, as_text(data, size));
    return path;
}

}  // namespace qlt::fuzz

// A property every input must keep; a broken one aborts, and libFuzzer saves the input.
#define QLT_FUZZ_CHECK(condition)                                                   \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                           \
        }                                                                           \
    } while (false)
