// The text encoder: a sentence-embedding transformer (all-MiniLM-L6-v2) with its WordPiece
// vocabulary. A text is cut into windows of the model's length, every token of every window
// is mean-pooled into one vector, which is normalised to unit length and padded with zeros to
// the database's dimension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "embedding/encoders.hpp"
#include "embedding/model_session.hpp"
#include "embedding/wordpiece_tokenizer.hpp"

namespace qlt {

// Chooses the model files when the encoder first needs them; an Error stops the load.
using TextModelLocator = std::function<Result<TextModelFiles>()>;

class SentenceTextEncoder : public TextEncoder {
public:
    // Tokens per window, [CLS] and [SEP] included: the length the model was trained on.
    static constexpr uint32_t kWindowTokens = 256;
    // A longer text is represented by this many windows spread evenly over it, so that a
    // text of any length costs at most this many model runs and every part of it counts.
    static constexpr uint32_t kMaxWindows = 64;

    // Nothing is read until the first encode, which loads the vocabulary and the model.
    SentenceTextEncoder(TextModelFiles files, uint32_t dimension, ModelLoader load_model);
    SentenceTextEncoder(TextModelLocator locate, uint32_t dimension, ModelLoader load_model);

    Result<std::vector<float>> encode(std::string_view text) override;
    // The windows of all the texts, sorted by length, go to the model in shared runs; each
    // text's vector is the one encode gives it, up to float rounding.
    std::vector<Result<std::vector<float>>> encode_batch(std::span<const std::string_view> texts) override;

private:
    struct Model {
        WordPieceTokenizer tokenizer;
        std::unique_ptr<ModelSession> session;
    };
    struct Window;
    struct Pooled;
    Result<const Model*> model();
    // Runs the windows in runs of up to `rows` and adds each window's hidden states to the
    // sum of its text; a failed run fails every text it held.
    static void pool_windows(const Model& model, std::vector<Window>& windows, size_t rows, std::vector<Pooled>& texts);
    Result<std::vector<float>> finish(Pooled& pooled) const;

    TextModelLocator locate_;
    uint32_t dimension_;
    ModelLoader load_model_;
    std::mutex load_mutex_;
    std::unique_ptr<Model> model_;
};

}  // namespace qlt
