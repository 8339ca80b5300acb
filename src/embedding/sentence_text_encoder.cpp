#include "embedding/sentence_text_encoder.hpp"

#include <algorithm>

#include "embedding/embedding_vector.hpp"

namespace qlt {
namespace {

constexpr uint32_t kContentTokens = SentenceTextEncoder::kWindowTokens - 2;
// Windows handed to the model in one run: large enough to amortise a run's fixed cost, small
// enough that one run's hidden states (windows × 256 × 384 floats) stay a few megabytes.
constexpr size_t kWindowsPerRun = 8;

// Start offsets of the windows over `count` content tokens: consecutive windows while they
// number at most kMaxWindows, otherwise kMaxWindows windows spread evenly from the first token
// to the last.
std::vector<size_t> window_starts(size_t count) {
    const size_t needed = (count + kContentTokens - 1) / kContentTokens;
    std::vector<size_t> starts;
    if (needed <= SentenceTextEncoder::kMaxWindows) {
        for (size_t start = 0; start < count; start += kContentTokens) starts.push_back(start);
        return starts;
    }
    const size_t last = count - kContentTokens;
    const size_t gaps = SentenceTextEncoder::kMaxWindows - 1;
    for (size_t i = 0; i <= gaps; ++i) starts.push_back(last * i / gaps);
    return starts;
}

}  // namespace

SentenceTextEncoder::SentenceTextEncoder(TextModelFiles files, uint32_t dimension, ModelLoader load_model)
    : files_(std::move(files)), dimension_(dimension), load_model_(std::move(load_model)) {}

Result<const SentenceTextEncoder::Model*> SentenceTextEncoder::model() {
    std::lock_guard guard(load_mutex_);
    if (model_) return model_.get();
    std::error_code error;
    if (!std::filesystem::is_regular_file(files_.model, error)) {
        return fail(ErrorCode::NotFound, "Text model not found: " + files_.model.string());
    }
    if (!std::filesystem::is_regular_file(files_.vocabulary, error)) {
        return fail(ErrorCode::NotFound, "Text model vocabulary not found: " + files_.vocabulary.string());
    }
    auto tokenizer = WordPieceTokenizer::load(files_.vocabulary);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto session = load_model_(files_.model);
    if (!session) return std::unexpected(session.error());
    model_ = std::make_unique<Model>(Model{std::move(*tokenizer), std::move(*session)});
    return model_.get();
}

Result<std::vector<float>> SentenceTextEncoder::encode(std::string_view text) {
    auto loaded = model();
    if (!loaded) return std::unexpected(loaded.error());
    const auto tokens = (*loaded)->tokenizer.encode(text);
    if (tokens.empty()) return fail(ErrorCode::InvalidDocument, "Cannot encode an empty text");
    auto pooled = pooled_windows(**loaded, tokens);
    if (!pooled) return pooled;
    l2_normalize(*pooled);
    return fit_to_dimension(std::move(*pooled), dimension_, "text");
}

// Mean pooling over every token of every window, [CLS] and [SEP] included: for a text that
// fits one window this is exactly the model's own sentence embedding, and a longer text
// weighs each of its windows by the tokens it holds.
Result<std::vector<float>> SentenceTextEncoder::pooled_windows(const Model& model,
                                                               const std::vector<int32_t>& tokens) {
    const auto starts = window_starts(tokens.size());
    std::vector<double> sum;
    size_t pooled_tokens = 0;
    for (size_t first = 0; first < starts.size(); first += kWindowsPerRun) {
        const size_t batch = std::min(kWindowsPerRun, starts.size() - first);
        const size_t width = std::min<size_t>(tokens.size(), kContentTokens) + 2;
        std::vector<int64_t> ids(batch * width, model.tokenizer.pad_id());
        std::vector<int64_t> mask(batch * width, 0);
        const std::vector<int64_t> token_types(batch * width, 0);
        for (size_t row = 0; row < batch; ++row) {
            const size_t start = starts[first + row];
            const size_t count = std::min<size_t>(kContentTokens, tokens.size() - start);
            int64_t* row_ids = ids.data() + row * width;
            row_ids[0] = model.tokenizer.cls_id();
            std::copy_n(tokens.begin() + start, count, row_ids + 1);
            row_ids[count + 1] = model.tokenizer.sep_id();
            std::fill_n(mask.begin() + row * width, count + 2, 1);
        }
        const std::vector<int64_t> shape{int64_t(batch), int64_t(width)};
        const TensorInput inputs[] = {
            {"input_ids", shape, std::span<const int64_t>(ids)},
            {"attention_mask", shape, std::span<const int64_t>(mask)},
            {"token_type_ids", shape, std::span<const int64_t>(token_types)},
        };
        auto output = model.session->run(inputs);
        if (!output) return std::unexpected(output.error());
        const auto& out = output->shape;
        if (out.size() != 3 || out[0] != int64_t(batch) || out[1] != int64_t(width) || out[2] <= 0 ||
            output->values.size() != batch * width * size_t(out[2])) {
            return fail(ErrorCode::InvalidFormat,
                        "Text model output is not one hidden state per token (batch, tokens, hidden)");
        }
        const size_t hidden = size_t(out[2]);
        if (sum.empty()) sum.assign(hidden, 0.0);
        if (sum.size() != hidden) return fail(ErrorCode::InvalidFormat, "Text model output size changed");
        for (size_t position = 0; position < batch * width; ++position) {
            if (!mask[position]) continue;
            const float* state = output->values.data() + position * hidden;
            for (size_t i = 0; i < hidden; ++i) sum[i] += state[i];
            ++pooled_tokens;
        }
    }
    std::vector<float> mean(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) mean[i] = float(sum[i] / double(pooled_tokens));
    return mean;
}

}  // namespace qlt
