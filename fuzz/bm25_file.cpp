// Feeds a BM25 index file (either version) to BM25Engine::load. An engine that loads must
// answer a search, save, and load again from what it saved with the same counters.
#include "fuzz_support.hpp"
#include "lexical/bm25_engine.hpp"
#include "logging/logger.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loading and saving log a line each; a fuzzer's millions of runs go nowhere.
    qlt::hybrid::LoggerConfig quiet;
    quiet.console_output = false;
    quiet.file_output = false;
    qlt::hybrid::Logger::instance().configure(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt::hybrid;
    const auto file = qlt::fuzz::scratch_file("bm25.txt", data, size);
    auto engine = BM25Engine::load(file.string());
    if (!engine) return 0;
    (void)engine->search("gold price outlook", 5, 0.0f);
    const auto saved = (qlt::fuzz::scratch_directory() / "saved.txt").string();
    QLT_FUZZ_CHECK(engine->save(saved));
    const auto again = BM25Engine::load(saved);
    QLT_FUZZ_CHECK(again && again->document_count() == engine->document_count() &&
                   again->term_count() == engine->term_count());
    return 0;
}
