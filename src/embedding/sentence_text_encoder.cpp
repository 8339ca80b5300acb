#include "embedding/sentence_text_encoder.hpp"

#include <algorithm>

#include "embedding/embedding_vector.hpp"

namespace qlt {
namespace {

constexpr uint32_t kContentTokens = SentenceTextEncoder::kWindowTokens - 2;
// Windows of one text handed to the model in one run: large enough to amortise a run's fixed
// cost, small enough that one run's hidden states (windows × 256 × 384 floats) stay a few
// megabytes.
constexpr size_t kWindowsPerRun = 8;
// Windows of a batch of texts in one run. They are sorted by length first, so a run's rows
// are nearly equal and little of it is padding; bench/bench_ingest.py measured 16 against 8
// and 32 (hidden states stay under 7 MB).
constexpr size_t kBatchWindowsPerRun = 16;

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

// One window of one text: its content tokens, without [CLS] and [SEP].
struct SentenceTextEncoder::Window {
    size_t text;
    std::span<const int32_t> tokens;
};

// The running sum of one text's hidden states, or the error that stopped it.
struct SentenceTextEncoder::Pooled {
    std::vector<int32_t> tokens;
    std::vector<double> sum;
    size_t count = 0;
    std::optional<Error> error;
};

SentenceTextEncoder::SentenceTextEncoder(TextModelFiles files, uint32_t dimension, ModelLoader load_model)
    : SentenceTextEncoder([files = std::move(files)]() -> Result<TextModelFiles> { return files; }, dimension,
                          std::move(load_model)) {}

SentenceTextEncoder::SentenceTextEncoder(TextModelLocator locate, uint32_t dimension, ModelLoader load_model)
    : locate_(std::move(locate)), dimension_(dimension), load_model_(std::move(load_model)) {}

Result<const SentenceTextEncoder::Model*> SentenceTextEncoder::model() {
    std::lock_guard guard(load_mutex_);
    if (model_) return model_.get();
    const auto files = locate_();
    if (!files) return std::unexpected(files.error());
    std::error_code error;
    if (!std::filesystem::is_regular_file(files->model, error)) {
        return fail(ErrorCode::NotFound, "Text model not found: " + files->model.string());
    }
    if (!std::filesystem::is_regular_file(files->vocabulary, error)) {
        return fail(ErrorCode::NotFound, "Text model vocabulary not found: " + files->vocabulary.string());
    }
    auto tokenizer = WordPieceTokenizer::load(files->vocabulary);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto session = load_model_(files->model);
    if (!session) return std::unexpected(session.error());
    model_ = std::make_unique<Model>(Model{std::move(*tokenizer), std::move(*session)});
    return model_.get();
}

Result<std::vector<float>> SentenceTextEncoder::encode(std::string_view text) {
    auto results = encode_batch(std::span(&text, 1));
    return std::move(results.front());
}

std::vector<Result<std::vector<float>>> SentenceTextEncoder::encode_batch(std::span<const std::string_view> texts) {
    std::vector<Result<std::vector<float>>> results;
    results.reserve(texts.size());
    auto loaded = model();
    if (!loaded) {
        for (size_t i = 0; i < texts.size(); ++i) results.emplace_back(std::unexpected(loaded.error()));
        return results;
    }
    std::vector<Pooled> pooled(texts.size());
    std::vector<Window> windows;
    for (size_t i = 0; i < texts.size(); ++i) {
        pooled[i].tokens = (*loaded)->tokenizer.encode(texts[i]);
        const auto& tokens = pooled[i].tokens;
        if (tokens.empty()) pooled[i].error = Error{ErrorCode::InvalidDocument, "Cannot encode an empty text"};
        for (const size_t start : window_starts(tokens.size())) {
            const size_t count = std::min<size_t>(kContentTokens, tokens.size() - start);
            windows.push_back({i, std::span(tokens).subspan(start, count)});
        }
    }
    // A text alone keeps its windows in order, runs of kWindowsPerRun; a batch sorts them so
    // that windows of equal length share runs.
    size_t rows = kWindowsPerRun;
    if (texts.size() > 1) {
        rows = kBatchWindowsPerRun;
        std::stable_sort(windows.begin(), windows.end(),
                         [](const Window& a, const Window& b) { return a.tokens.size() > b.tokens.size(); });
    }
    pool_windows(**loaded, windows, rows, pooled);
    for (Pooled& text : pooled) results.push_back(finish(text));
    return results;
}

// Mean pooling over every token of every window, [CLS] and [SEP] included: for a text that
// fits one window this is exactly the model's own sentence embedding, and a longer text
// weighs each of its windows by the tokens it holds.
void SentenceTextEncoder::pool_windows(const Model& model, std::vector<Window>& windows, size_t rows,
                                       std::vector<Pooled>& texts) {
    for (size_t first = 0; first < windows.size(); first += rows) {
        const std::span run = std::span(windows).subspan(first, std::min(rows, windows.size() - first));
        size_t width = 0;
        for (const Window& window : run) width = std::max(width, window.tokens.size() + 2);
        std::vector<int64_t> ids(run.size() * width, model.tokenizer.pad_id());
        std::vector<int64_t> mask(run.size() * width, 0);
        const std::vector<int64_t> token_types(run.size() * width, 0);
        for (size_t row = 0; row < run.size(); ++row) {
            const auto tokens = run[row].tokens;
            int64_t* row_ids = ids.data() + row * width;
            row_ids[0] = model.tokenizer.cls_id();
            std::copy(tokens.begin(), tokens.end(), row_ids + 1);
            row_ids[tokens.size() + 1] = model.tokenizer.sep_id();
            std::fill_n(mask.begin() + row * width, tokens.size() + 2, 1);
        }
        const std::vector<int64_t> shape{int64_t(run.size()), int64_t(width)};
        const TensorInput inputs[] = {
            {"input_ids", shape, std::span<const int64_t>(ids)},
            {"attention_mask", shape, std::span<const int64_t>(mask)},
            {"token_type_ids", shape, std::span<const int64_t>(token_types)},
        };
        auto output = model.session->run(inputs);
        std::optional<Error> failed;
        if (!output) {
            failed = output.error();
        } else {
            const auto& out = output->shape;
            if (out.size() != 3 || out[0] != int64_t(run.size()) || out[1] != int64_t(width) || out[2] <= 0 ||
                output->values.size() != run.size() * width * size_t(out[2])) {
                failed = Error{ErrorCode::InvalidFormat,
                               "Text model output is not one hidden state per token (batch, tokens, hidden)"};
            }
        }
        for (size_t row = 0; row < run.size(); ++row) {
            Pooled& text = texts[run[row].text];
            if (text.error) continue;
            if (failed) {
                text.error = failed;
                continue;
            }
            const size_t hidden = size_t(output->shape[2]);
            if (text.sum.empty()) text.sum.assign(hidden, 0.0);
            if (text.sum.size() != hidden) {
                text.error = Error{ErrorCode::InvalidFormat, "Text model output size changed"};
                continue;
            }
            const size_t used = run[row].tokens.size() + 2;
            for (size_t position = 0; position < used; ++position) {
                const float* state = output->values.data() + (row * width + position) * hidden;
                for (size_t i = 0; i < hidden; ++i) text.sum[i] += state[i];
            }
            text.count += used;
        }
    }
}

Result<std::vector<float>> SentenceTextEncoder::finish(Pooled& pooled) const {
    if (pooled.error) return std::unexpected(std::move(*pooled.error));
    std::vector<float> mean(pooled.sum.size());
    for (size_t i = 0; i < mean.size(); ++i) mean[i] = float(pooled.sum[i] / double(pooled.count));
    l2_normalize(mean);
    return fit_to_dimension(std::move(mean), dimension_, "text");
}

}  // namespace qlt
