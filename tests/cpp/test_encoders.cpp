// The text and image encoders on fake models: windows, pooling, padding, projection, and the
// errors of each step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "embedding/clip_image_encoder.hpp"
#include "embedding/projection.hpp"
#include "embedding/sentence_text_encoder.hpp"
#include "temp_directory.hpp"

namespace qlt {
namespace {

using testing::TempDirectory;
using testing::write_file;

constexpr int64_t kPad = 0, kCls = 2, kSep = 3, kGold = 4, kSilver = 5, kDollar = 6;

// Hidden state of a token: (its id, 1), so mean pooling gives (mean id, 1).
class TokenIdModel : public ModelSession {
public:
    // Relies on the encoder passing the token ids as input 0 and the attention mask as input 1,
    // both as int64 spans; std::get throws if either holds another type. The output shape is
    // batch, sequence length, 2, with the values stored flat in that order.
    Result<TensorOutput> run(std::span<const TensorInput> inputs) override {
        const auto& ids = std::get<std::span<const int64_t>>(inputs[0].values);
        const auto& mask = std::get<std::span<const int64_t>>(inputs[1].values);
        // One entry is added per run, not per text window. When a run carries several windows,
        // their tokens are joined into the same entry, which is why the tests can count runs by
        // windows.size().
        windows.push_back({});
        TensorOutput output{{inputs[0].shape[0], inputs[0].shape[1], 2}, {}};
        // Padding positions get a hidden state as well, (0, 1), but are left out of the recorded
        // tokens. An encoder that ignored the mask while pooling would therefore drag the mean id
        // towards 0 and miss the expected vectors.
        for (size_t i = 0; i < ids.size(); ++i) {
            output.values.push_back(float(ids[i]));
            output.values.push_back(1.0f);
            if (mask[i]) windows.back().push_back(ids[i]);
        }
        return output;
    }
    std::vector<std::vector<int64_t>> windows;  // the masked-in tokens of each run
};

struct TextFixture {
    TempDirectory dir;
    // Not owned: it points into the session held by the encoder whose loader ran last, and is null
    // until a loader runs. Read it only while that encoder is alive.
    TokenIdModel* model = nullptr;

    TextFixture() {
        write_file(dir / "model.onnx", "fake");
        write_file(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\ngold\nsilver\ndollar\n");
    }
    // The loader ignores the path, so the model file only has to exist. It captures this fixture
    // by pointer, so the fixture must outlive the encoder it returns.
    SentenceTextEncoder encoder(uint32_t dimension) {
        return SentenceTextEncoder({dir / "model.onnx", dir / "vocab.txt"}, dimension,
                                   [this](const std::filesystem::path&) -> Result<std::unique_ptr<ModelSession>> {
                                       auto session = std::make_unique<TokenIdModel>();
                                       // Taken before ownership leaves through the return value;
                                       // afterwards the unique_ptr here is empty.
                                       model = session.get();
                                       return session;
                                   });
    }
};

std::string repeated(const std::string& word, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += word + " ";
    return text;
}

// Builds the expected result for the fake model: (a, b) scaled to length 1, then zeros up to the
// dimension, which must be at least 2. For (3.5, 1) in 4 dimensions the length is about 3.640,
// giving about (0.9615, 0.2747, 0, 0).
std::vector<float> unit(float a, float b, size_t dimension) {
    const float length = std::sqrt(a * a + b * b);
    std::vector<float> vector(dimension, 0.0f);
    vector[0] = a / length;
    vector[1] = b / length;
    return vector;
}

// The size check comes first so that the loop cannot index past the shorter vector. A failed
// ASSERT leaves only this helper; the calling test carries on.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

// The mixed-case words must map to the lower-case vocabulary entries. The mean includes the
// special tokens: (2 + 4 + 5 + 3) / 4 = 3.5.
TEST(SentenceTextEncoder, PoolsEveryTokenOfOneWindowAndPadsToTheDimension) {
    TextFixture fixture;
    auto encoder = fixture.encoder(4);
    auto vector = encoder.encode("Gold SILVER");
    ASSERT_TRUE(vector) << vector.error().message;
    ASSERT_EQ(fixture.model->windows.size(), 1u);
    EXPECT_EQ(fixture.model->windows[0], (std::vector<int64_t>{kCls, kGold, kSilver, kSep}));
    expect_near(*vector, unit((kCls + kGold + kSilver + kSep) / 4.0f, 1.0f, 4));
}

TEST(SentenceTextEncoder, ALongTextIsCutIntoConsecutiveWindowsAllPooled) {
    TextFixture fixture;
    auto encoder = fixture.encoder(2);
    auto vector = encoder.encode(repeated("gold", 600));
    ASSERT_TRUE(vector);
    std::vector<size_t> lengths;
    for (const auto& run : fixture.model->windows) lengths.push_back(run.size());
    // One run of three windows: 254 + 254 + 92 content tokens, each with [CLS] and [SEP].
    EXPECT_EQ(lengths, (std::vector<size_t>{600 + 3 * 2}));
    // The mean is taken over all 606 tokens, (2400 + 6 + 9) / 606 = 3.9851. Averaging the three
    // window means instead would give the short last window too much weight and yield about
    // 3.9816, which the tolerance in expect_near tells apart.
    expect_near(*vector, unit((600.0f * kGold + 3 * kCls + 3 * kSep) / 606.0f, 1.0f, 2));
}

// The text has 100002 tokens, which would need 394 windows of 254, so the cap applies. The
// distinct first and last words show that the chosen windows still reach both ends of the text.
TEST(SentenceTextEncoder, AVeryLongTextIsRepresentedByWindowsSpreadFromFirstToLastToken) {
    TextFixture fixture;
    auto encoder = fixture.encoder(2);
    auto vector = encoder.encode("silver " + repeated("gold", 100000) + " dollar");
    ASSERT_TRUE(vector);
    std::vector<int64_t> seen;
    // Joining the runs in order puts the first window's [CLS] at index 0 and the last window's
    // [SEP] at the end, so the outermost content tokens sit at index 1 and size - 2. Counting
    // [CLS] counts windows, however they were split into runs.
    for (const auto& run : fixture.model->windows) seen.insert(seen.end(), run.begin(), run.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kCls), SentenceTextEncoder::kMaxWindows);
    EXPECT_EQ(seen[1], kSilver);
    EXPECT_EQ(seen[seen.size() - 2], kDollar);
}

TEST(SentenceTextEncoder, RefusesEmptyTextsSmallDimensionsAndMissingFiles) {
    TextFixture fixture;
    // Dimension 1 is too small for the model's 2 numbers, yet the whitespace-only text is reported
    // as empty: that check takes precedence. The dimension error appears only with a text that can
    // be encoded.
    auto encoder = fixture.encoder(1);
    EXPECT_EQ(encoder.encode(" \t\n").error().message, "Cannot encode an empty text");
    EXPECT_EQ(encoder.encode("gold").error().message,
              "Database dimension 1 is below the text model's output dimension 2");

    std::filesystem::remove(fixture.dir / "vocab.txt");
    auto no_vocabulary = fixture.encoder(4);
    EXPECT_EQ(no_vocabulary.encode("gold").error().message,
              "Text model vocabulary not found: " + (fixture.dir / "vocab.txt").string());
    // Both files are gone by now, and the error names the model, so the model file is checked
    // before the vocabulary. Construction reports nothing in either case; the error comes out of
    // encode.
    std::filesystem::remove(fixture.dir / "model.onnx");
    auto no_model = fixture.encoder(4);
    auto missing = no_model.encode("gold");
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, "Text model not found: " + (fixture.dir / "model.onnx").string());
}

TEST(SentenceTextEncoder, ABatchSharesModelRunsAndGivesEachTextItsOwnVector) {
    TextFixture fixture;
    auto encoder = fixture.encoder(4);
    const std::vector<std::string> texts{"gold", repeated("silver", 600), " ", repeated("dollar gold", 300)};
    // The views point into texts, which must stay alive and unchanged for the whole batch call.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    auto batch = encoder.encode_batch(views);
    // Seven windows (1 + 3 + 0 + 3), sorted longest first, share one model run.
    ASSERT_EQ(fixture.model->windows.size(), 1u);
    // Results keep the order of the inputs, and a text that fails keeps its own slot, so the blank
    // third text does not shift or spoil the fourth.
    ASSERT_EQ(batch.size(), texts.size());
    EXPECT_EQ(batch[2].error().message, "Cannot encode an empty text");
    for (size_t i : {0u, 1u, 3u}) {
        // This replaces fixture.model with the session of a temporary encoder that is gone after
        // the statement, so the run count of the batch has to be checked before this loop.
        auto alone = fixture.encoder(4).encode(texts[i]);
        ASSERT_TRUE(batch[i] && alone);
        expect_near(*batch[i], *alone);
    }
}

TEST(SentenceTextEncoder, AModelErrorIsReturnedUnchanged) {
    TempDirectory dir;
    write_file(dir / "model.onnx", "fake");
    write_file(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\ngold\n");
    struct Failing : ModelSession {
        Result<TensorOutput> run(std::span<const TensorInput>) override {
            return fail(ErrorCode::InvalidFormat, "Model run failed: boom");
        }
    };
    SentenceTextEncoder encoder({dir / "model.onnx", dir / "vocab.txt"}, 4,
                                [](const std::filesystem::path&) -> Result<std::unique_ptr<ModelSession>> {
                                    return std::make_unique<Failing>();
                                });
    EXPECT_EQ(encoder.encode("gold").error().message, "Model run failed: boom");
}

// Layout: 8 magic bytes, rows and columns as 32-bit integers, then the floats, all in the
// machine's byte order. The 2 x 3 matrix below takes 16 + 24 = 40 bytes. The header is not checked
// against the values, which lets a test write one that disagrees with them.
std::string projection_file(uint32_t rows, uint32_t columns, const std::vector<float>& values,
                            const char* magic = "QLTPROJ1") {
    std::string bytes(magic, 8);
    bytes.append(reinterpret_cast<const char*>(&rows), 4);
    bytes.append(reinterpret_cast<const char*>(&columns), 4);
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    return bytes;
}

TEST(Projection, LoadsAndAppliesARowMajorMatrix) {
    TempDirectory dir;
    write_file(dir / "p.bin", projection_file(2, 3, {1, 0, 0, 0, 2, 1}));
    auto projection = load_projection(dir / "p.bin");
    ASSERT_TRUE(projection);
    const std::vector<float> input{5, 6, 7};
    // Row by row: 1*5 = 5 and 2*6 + 1*7 = 19. Reading the same six values column by column would
    // give 19 and 7, so the result fixes the storage order.
    EXPECT_EQ(*projection->apply(input), (std::vector<float>{5, 19}));
    EXPECT_EQ(projection->apply(std::vector<float>{1, 2}).error().message,
              "Projection expects 3 numbers, the image model gave 2");
}

TEST(Projection, RefusesMalformedFiles) {
    TempDirectory dir;
    const std::string good = projection_file(2, 3, {1, 0, 0, 0, 2, 1});
    // Each entry is built to reach one particular check. Ten bytes end inside the 16-byte header,
    // and the 0 x 3 file has exactly the size its header implies, so only the empty-matrix check
    // can refuse it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good.substr(0, 10), "too short"},
        {projection_file(2, 3, {1, 0, 0, 0, 2, 1}, "QLTPROJ2"), "bad magic"},
        {good.substr(0, good.size() - 1), "size does not match 2 x 3"},
        {good + "x", "size does not match 2 x 3"},
        {projection_file(0, 3, {}), "empty matrix"},
        // A header that asks for 16 GiB is refused from the file size, not allocated.
        {projection_file(65536, 65536, {1}), "size does not match 65536 x 65536"},
        // Its bytes, 2^64, wrap to 0 in 64 bits: the header alone must not pass for them.
        {projection_file(1u << 31, 1u << 31, {}), "size does not match 2147483648 x 2147483648"},
    };
    for (const auto& [bytes, reason] : cases) {
        write_file(dir / "p.bin", bytes);
        auto loaded = load_projection(dir / "p.bin");
        ASSERT_FALSE(loaded) << reason;
        EXPECT_EQ(loaded.error().message, "Malformed projection file " + (dir / "p.bin").string() + ": " + reason);
    }
    EXPECT_EQ(load_projection(dir / "absent.bin").error().code, ErrorCode::IoError);
}

TEST(ClipImageEncoder, NormalisesPixelsIntoChannelPlanes) {
    // Two by two pixels: red, green, blue, white, interleaved as RGB. The tensor is planar, so
    // channel c of pixel i lands at c * 4 + i, after scaling to 0..1 and applying that channel's
    // mean and deviation; the first value is about 1.930.
    SquareRgbImage image{2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}};
    const auto tensor = clip_pixel_tensor(image);
    ASSERT_EQ(tensor.size(), 12u);
    EXPECT_FLOAT_EQ(tensor[0], (1.0f - 0.48145466f) / 0.26862954f);  // red plane, first pixel
    EXPECT_FLOAT_EQ(tensor[1], (0.0f - 0.48145466f) / 0.26862954f);  // red plane, second pixel
    EXPECT_FLOAT_EQ(tensor[4 + 1], (1.0f - 0.4578275f) / 0.26130258f);  // green plane, second pixel
    EXPECT_FLOAT_EQ(tensor[8 + 2], (1.0f - 0.40821073f) / 0.27577711f);  // blue plane, third pixel
}

// Returns the given embedding and remembers the input shape.
struct FixedEmbeddingModel : ModelSession {
    explicit FixedEmbeddingModel(std::vector<float> embedding) : embedding(std::move(embedding)) {}
    Result<TensorOutput> run(std::span<const TensorInput> inputs) override {
        shape = inputs[0].shape;
        return TensorOutput{{1, int64_t(embedding.size())}, embedding};
    }
    std::vector<float> embedding;
    std::vector<int64_t> shape;
};

// The default reader returns a uniform grey image of whatever side the encoder asks for, so
// chart.png need not exist. The embedding is captured by value because the loader may run after
// this function has returned.
ClipImageEncoder image_encoder(const TempDirectory& dir, uint32_t dimension, std::vector<float> embedding,
                               ImageReader reader = [](const std::filesystem::path&, uint32_t side) {
                                   return Result<SquareRgbImage>(SquareRgbImage{side, std::vector<uint8_t>(side * side * 3, 128)});
                               }) {
    return ClipImageEncoder({dir / "clip.onnx", dir / "projection.bin"}, dimension,
                            [embedding](const std::filesystem::path&) -> Result<std::unique_ptr<ModelSession>> {
                                return std::make_unique<FixedEmbeddingModel>(embedding);
                            },
                            std::move(reader));
}

TEST(ClipImageEncoder, PadsOrProjectsTheEmbeddingAndNormalisesIt) {
    TempDirectory dir;
    write_file(dir / "clip.onnx", "fake");
    // No projection.bin exists yet, so the embedding is used as it is: (3, 4) has length 5, and
    // the third number is filled with 0.
    auto padded = image_encoder(dir, 3, {3, 4}).encode(dir / "chart.png");
    ASSERT_TRUE(padded) << padded.error().message;
    expect_near(*padded, {0.6f, 0.8f, 0.0f});

    // The rows (0, 1), (1, 0) and (1, 1) turn (3, 4) into (4, 3, 7), and normalisation follows the
    // projection: the length is the square root of 74.
    write_file(dir / "projection.bin", projection_file(3, 2, {0, 1, 1, 0, 1, 1}));
    auto projected = image_encoder(dir, 3, {3, 4}).encode(dir / "chart.png");
    ASSERT_TRUE(projected);
    const float length = std::sqrt(16.0f + 9.0f + 49.0f);
    expect_near(*projected, {4 / length, 3 / length, 7 / length});

    // A projection must reach the database dimension exactly. Its 2 numbers are refused, although
    // an unprojected embedding of 2 numbers was padded to 3 above.
    write_file(dir / "projection.bin", projection_file(2, 2, {1, 0, 0, 1}));
    EXPECT_EQ(image_encoder(dir, 3, {3, 4}).encode(dir / "chart.png").error().message,
              "Projection file " + (dir / "projection.bin").string() +
                  " maps to 2 numbers, the database dimension is 3");
}

TEST(ClipImageEncoder, ReturnsTheErrorsOfEachStep) {
    TempDirectory dir;
    EXPECT_EQ(image_encoder(dir, 3, {1}).encode(dir / "chart.png").error().message,
              "Image model not found: " + (dir / "clip.onnx").string());
    write_file(dir / "clip.onnx", "fake");
    // The model file exists at this point, so the reader is reached, and its message must come
    // back without any added text.
    auto unreadable = image_encoder(dir, 3, {1}, [](const std::filesystem::path&, uint32_t) -> Result<SquareRgbImage> {
        return fail(ErrorCode::InvalidDocument, "Failed to read image chart.png: truncated");
    });
    EXPECT_EQ(unreadable.encode(dir / "chart.png").error().message, "Failed to read image chart.png: truncated");
    EXPECT_EQ(image_encoder(dir, 1, {1, 2}).encode(dir / "chart.png").error().message,
              "Database dimension 1 is below the image model's output dimension 2");
}

}  // namespace
}  // namespace qlt
