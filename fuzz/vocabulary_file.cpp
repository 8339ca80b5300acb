// Feeds vocab.txt to WordPieceTokenizer::load, which reads it with read_vocabulary_file. A
// vocabulary that loads must tokenize text: here the input itself, pieces of its own tokens.
#include "embedding/wordpiece_tokenizer.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto file = fuzz::scratch_file("vocab.txt", data, size);
    const auto tokenizer = WordPieceTokenizer::load(file);
    if (!tokenizer) return 0;
    for (const int32_t id : tokenizer->encode(fuzz::as_text(data, size))) QLT_FUZZ_CHECK(id >= 0);
    return 0;
}
