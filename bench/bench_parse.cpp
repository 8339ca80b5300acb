// Markdown parsing throughput over 10,000 generated analysis documents of a few KB each, with a
// title, market figures, bias, several sections, a summary and chart links.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ingest/document_parser.hpp"

namespace {

// Generates the documents and their file names in memory, checks that the first one parses into
// the expected fields, and then times parse_markdown over the whole set. paragraph supplies filler
// prose and document arranges it under headings together with figures and chart links. One random
// generator with a fixed seed passes through both, so the documents differ from each other but are
// the same on each run with the same standard library.
constexpr int kDocuments = 10000;

std::string paragraph(std::mt19937& rng, int words) {
    static const char* kWords[] = {"gold", "held", "range", "while", "the", "dollar", "eased",
                                   "yields", "rose", "support", "resistance", "breakout",
                                   "momentum", "silver", "lagged", "flows", "central", "banks"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    std::string text;
    for (int w = 0; w < words; ++w) {
        text += kWords[pick(rng)];
        // Every fourteenth word ends a sentence and a line. With 60 words the breaks follow words
        // 14, 28, 42 and 56, and four words are left over.
        text += (w % 14 == 13) ? ".\n" : " ";
    }
    return text + "\n";
}

std::string document(std::mt19937& rng, int day) {
    std::uniform_real_distribution<float> gold(1800.0f, 2800.0f), small(10.0f, 40.0f);
    static const char* kBias[] = {"Bullish", "Bearish", "Neutral"};
    char figures[256];
    // snprintf cuts off at the size of the buffer, so a longer figures line needs a larger array.
    // Dividing the small draws gives each figure its own range: DXY from 102.5 to 110, 10Y from
    // 1.25 to 5.
    std::snprintf(figures, sizeof figures,
                  "Gold: $%.2f | Silver: $%.2f | DXY: %.2f | VIX: %.2f | 10Y: %.2f%% | "
                  "GSR: %.1f\nBias: %s\n\n",
                  gold(rng), small(rng), 100.0f + small(rng) / 4, small(rng), small(rng) / 8,
                  80.0f + small(rng) / 4, kBias[day % 3]);
    const std::string date = "2024-" + std::to_string(1 + day % 12 / 10) +
                             std::to_string(day % 12 % 10) + "-1" + std::to_string(day % 10);
    std::string text = "# Gold Daily Journal " + date + "\n\n" + figures;
    text += "## Summary\n" + paragraph(rng, 60);
    text += "## Market Structure\n" + paragraph(rng, 120);
    text += "### Levels\n- Support: 2310\n- Resistance: 2390\n\n";
    text += "## Catalysts\n" + paragraph(rng, 120);
    text += "## Charts\n![Gold 4h](charts/gold_4h_" + date + ".png)\n![Silver daily](charts/silver_1d_" +
            date + ".png)\n\n";
    text += "## Outlook\n" + paragraph(rng, 100);
    return text;
}

void BM_ParseMarkdown(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<std::string> documents;
    std::vector<std::string> names;
    int64_t bytes = 0;
    for (int d = 0; d < kDocuments; ++d) {
        documents.push_back(document(rng, d));
        names.push_back("Gold_Journal_2024-01-" + std::to_string(10 + d % 20) + ".md");
        bytes += static_cast<int64_t>(documents.back().size());
    }
    // Guards against timing a parser that finds nothing: the price, bias, summary and both chart
    // links must come through. Only document 0 is checked, as all share one layout.
    const auto sample = qlt::parse_markdown(documents[0], names[0]);
    if (!sample || !sample->gold_price || sample->bias.empty() || sample->summary.empty() ||
        sample->chart_refs.size() != 2) {
        state.SkipWithError("generated documents do not parse as intended");
        // SkipWithError does not leave the function, so the return is needed to stay out of the
        // timing loop.
        return;
    }
    // One iteration parses the whole set, hence the factor kDocuments in the item count and the
    // use of the set's total size in the byte count.
    for (auto _ : state)
        for (int d = 0; d < kDocuments; ++d)
            benchmark::DoNotOptimize(qlt::parse_markdown(documents[d], names[d]));
    state.SetItemsProcessed(state.iterations() * kDocuments);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["avg_doc_bytes"] = static_cast<double>(bytes) / kDocuments;
}
BENCHMARK(BM_ParseMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
