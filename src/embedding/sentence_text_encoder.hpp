// The text encoder: a sentence-embedding transformer (all-MiniLM-L6-v2) with its WordPiece
// vocabulary. A text is cut into windows of the model's length, every token of every window
// is mean-pooled into one vector, which is normalised to unit length and padded with zeros to
// the database's dimension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "embedding/encoders.hpp"
#include "embedding/model_session.hpp"
#include "embedding/wordpiece_tokenizer.hpp"

namespace qlt {

class SentenceTextEncoder : public TextEncoder {
public:
    // Tokens per window, [CLS] and [SEP] included: the length the model was trained on.
    static constexpr uint32_t kWindowTokens = 256;
    // A longer text is represented by this many windows spread evenly over it, so that a
    // text of any length costs at most this many model runs and every part of it counts.
    static constexpr uint32_t kMaxWindows = 64;

    // Nothing is read until the first encode, which loads the vocabulary and the model.
    SentenceTextEncoder(TextModelFiles files, uint32_t dimension, ModelLoader load_model);

    Result<std::vector<float>> encode(std::string_view text) override;

private:
    struct Model {
        WordPieceTokenizer tokenizer;
        std::unique_ptr<ModelSession> session;
    };
    Result<const Model*> model();
    Result<std::vector<float>> pooled_windows(const Model& model, const std::vector<int32_t>& tokens);

    TextModelFiles files_;
    uint32_t dimension_;
    ModelLoader load_model_;
    std::mutex load_mutex_;
    std::unique_ptr<Model> model_;
};

}  // namespace qlt
