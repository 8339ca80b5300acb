// The files of one database directory.
#pragma once

#include <filesystem>

namespace qlt {

// Derives where each file of a database directory lives from the directory alone, by joining paths
// without touching the disk. Members are initialised in declaration order, so models_dir must stay
// declared ahead of the three files built from it. A default-constructed object holds only empty
// paths until one is assigned.
struct DatabasePaths {
    std::filesystem::path root;
    std::filesystem::path vectors_file;
    std::filesystem::path index_file;
    std::filesystem::path metadata_file;
    std::filesystem::path config_file;
    std::filesystem::path models_dir;
    std::filesystem::path text_model_file;
    std::filesystem::path image_model_file;
    std::filesystem::path projection_file;

    DatabasePaths() = default;
    explicit DatabasePaths(const std::filesystem::path& directory)
        : root(directory),
          vectors_file(directory / "vectors.bin"),
          index_file(directory / "index.hnsw"),
          metadata_file(directory / "metadata.jsonl"),
          config_file(directory / "config.json"),
          models_dir(directory / "models"),
          text_model_file(models_dir / "all-MiniLM-L6-v2.onnx"),
          image_model_file(models_dir / "clip-vit-b32.onnx"),
          projection_file(models_dir / "projection.bin") {}
};

}  // namespace qlt
