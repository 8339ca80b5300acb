// Writes the seed corpora of the fuzz targets: small, valid files, written by the project's own
// writers wherever it has one, so that each fuzzer starts from the real layout of its file.
//
//     build/fuzz/make_fuzz_corpus fuzz/corpus
//
// The damaged index.hnsw files of tests/data/hnsw are seeds as well; scripts/fuzz.sh adds them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "database/config_file.hpp"
#include "lexical/bm25_engine.hpp"
#include "logging/logger.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_line.hpp"
#include "lexical/lexical_index.hpp"
#include "storage/text_store.hpp"
#include "storage/vector_store.hpp"
#include "../fuzz_support.hpp"
#include "../text_store_texts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlt;

// Names a failed step on stderr and passes the result through, so that callers can fold it into
// their own flag with &= and carry on with the remaining seeds.
bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "make_fuzz_corpus: %s failed\n", what);
    return ok;
}

void write_config_seeds(const fs::path& out) {
    DatabaseConfig config;
    fuzz::write_bytes(out / "default.json", config_file_text(config));
    // These five members are the ones config_file.cpp compares after reading the written text
    // back.
    config.dimension = 384;
    config.metric = DistanceMetric::L2Squared;
    config.hnsw_m = 8;
    config.neighbor_selection = NeighborSelection::Diverse;
    config.quantized_search = true;
    fuzz::write_bytes(out / "all_members.json", config_file_text(config));
    fuzz::write_bytes(out / "empty_object.json", "{}");
    // Numbers in the other forms JSON allows, which the reader converts.
    fuzz::write_bytes(out / "number_forms.json", R"({"dimension": 3.84e2, "hnsw_m": -16, "metric": 1.0})");
}

void write_metadata_seeds(const fs::path& out) {
    Metadata journal;
    journal.id = 7;
    journal.type = DocumentType::Journal;
    journal.date = "2024-01-15";
    journal.source_file = "journals/Weekly_Journal_2024-01-15.md";
    journal.asset = "XAUUSD";
    journal.bias = "BULLISH";
    journal.gold_price = 2345.6f;
    journal.silver_price = 27.8f;
    journal.gsr = 84.4f;
    journal.dxy = 104.25f;
    journal.vix = 14.2f;
    journal.yield_10y = 4.25f;
    journal.content_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    journal.created_at = journal.updated_at = 1705305600000;
    fuzz::write_bytes(out / "journal.jsonl", format_metadata_line(journal));

    Metadata chart;
    chart.id = 1;
    chart.type = DocumentType::Chart;
    // The escapes are "été" in UTF-8. The bytes must be valid: format_metadata_line throws a
    // type_error on a string that is not UTF-8, and nothing here catches it.
    chart.source_file = "charts/gold_daily \xC3\xA9t\xC3\xA9.png";
    chart.asset = "gold_daily";
    fuzz::write_bytes(out / "chart.jsonl", format_metadata_line(chart));
    fuzz::write_bytes(out / "defaults.jsonl", format_metadata_line(Metadata{}));
}

// Whole numbers from -5 to 5 fixed by seed and position, so every run writes the same vectors.
// Seed 1 with dimension 4 gives 31, 48, 65, 82, modulo 11 that is 9, 4, 10, 5, and less 5 it is 4,
// -1, 5, 0. Seeds 11 apart give equal vectors, so the twenty-node graph holds duplicates, such as
// ids 1 and 12.
std::vector<float> vector_of(uint32_t dimension, uint64_t seed) {
    std::vector<float> values(dimension);
    for (uint32_t i = 0; i < dimension; ++i) values[i] = static_cast<float>((seed * 31 + i * 17) % 11) - 5.0f;
    return values;
}

bool write_hnsw_seeds(const fs::path& out) {
    bool ok = true;
    const struct {
        const char* name;
        uint32_t dimension;
        uint64_t m;
        DistanceMetric metric;
        uint64_t nodes;
    } graphs[] = {
        {"empty.hnsw", 3, 16, DistanceMetric::Cosine, 0},
        {"six_nodes_l2.hnsw", 4, 2, DistanceMetric::L2, 6},
        {"twenty_nodes_dot.hnsw", 2, 3, DistanceMetric::DotProduct, 20},
    };
    for (const auto& graph : graphs) {
        HnswIndex index(HnswConfig{.dimension = graph.dimension, .max_elements = 100, .m = graph.m,
                                   .ef_construction = 16, .ef_search = 8, .metric = graph.metric, .seed = 5});
        for (uint64_t id = 1; id <= graph.nodes; ++id) {
            const auto values = vector_of(graph.dimension, id);
            ok &= check(index.insert(id, VectorView{values.data(), graph.dimension}).has_value(), "insert");
        }
        // Makes the larger graphs lose a node after it was linked: of six ids, 1 and 3 to 6 stay.
        // The empty graph is passed over, as it has no id 2.
        if (graph.nodes > 2) ok &= check(index.remove(2).has_value(), "remove");
        ok &= check(index.save(out / graph.name).has_value(), "index save");
    }
    return ok;
}

// vectors.bin and the vectors.slots beside it, for two stores: one with a released slot and one
// never written.
bool write_store_seeds(const fs::path& vectors_out, const fs::path& slots_out, const fs::path& scratch) {
    bool ok = true;
    for (const uint64_t count : {3, 0}) {
        const fs::path directory = scratch / ("store" + std::to_string(count));
        // Each store starts from nothing; remove_all does not fail on a missing directory.
        fs::remove_all(directory);
        {
            // The store lives only in this block, so it is destroyed before its files are copied
            // below. It must not be memory_only, or there would be no files to copy.
            VectorStore store(directory, 4, 4, /*memory_only=*/false);
            ok &= check(store.open().has_value(), "store open");
            for (uint64_t id = 1; id <= count; ++id) {
                const auto values = vector_of(4, id);
                ok &= check(store.add(id, VectorView{values.data(), 4}).has_value(), "store add");
            }
            if (count > 0) ok &= check(store.remove(2).has_value(), "store remove");
            // Comes after the last change and also runs for the store that was given no vectors.
            ok &= check(store.flush().has_value(), "store flush");
        }
        const std::string name = count > 0 ? "three_added_one_removed" : "never_written";
        // The two files of a store go to the corpora of different targets under one stem. Without
        // overwrite_existing, copy_file would throw when the tool runs again over an existing
        // corpus.
        fs::copy_file(directory / "vectors.bin", vectors_out / (name + ".bin"), fs::copy_options::overwrite_existing);
        fs::copy_file(directory / "vectors.slots", slots_out / (name + ".slots"), fs::copy_options::overwrite_existing);
    }
    return ok;
}

// texts.index of a store that put nothing, and of one that put the seed texts in their order
// (the last one replacing the first) and erased one; the target supplies the data file.
bool write_text_store_seeds(const fs::path& out, const fs::path& scratch) {
    bool ok = true;
    const fs::path directory = scratch / "texts";
    fs::remove_all(directory);
    {
        TextStore store(directory, /*memory_only=*/false);
        ok &= check(store.open().has_value(), "text store open");
        // Has to stay between open and the first put: after a put the index would no longer be
        // that of an empty store.
        fs::copy_file(directory / "texts.index", out / "empty.index", fs::copy_options::overwrite_existing);
        const size_t count = std::size(fuzz::kSeedTexts);
        for (size_t i = 0; i < count; ++i) {
            // Ids count from 1, except that the last text goes to id 1 again. Five texts would get
            // the ids 1, 2, 3, 4, 1.
            const uint64_t id = i + 1 == count ? 1 : i + 1;
            ok &= check(store.put(id, fuzz::kSeedTexts[i]).has_value(), "text store put");
        }
        // Id 3 has been put only if kSeedTexts holds at least four texts, since the last one goes
        // to id 1.
        ok &= check(store.erase(3).has_value(), "text store erase");
    }
    fs::copy_file(directory / "texts.index", out / "puts_replace_erase.index", fs::copy_options::overwrite_existing);
    return ok;
}

// texts.lexical of an empty index and of one that indexed three texts and removed one.
bool write_lexical_index_seeds(const fs::path& out) {
    // The lexical_index target reads the owner out of the file's own bytes and passes it to the
    // loader, so it need not know this value.
    constexpr uint64_t kOwner = 0x5EED;
    hybrid::LexicalIndex index;
    // Saved before the first add, so that one index object serves for both files.
    bool ok = check(index.save(out / "empty.lexical", kOwner).has_value(), "lexical index save");
    ok &= check(index.add(1, "Gold rallied to a record close while the dollar index fell."), "lexical index add");
    ok &= check(index.add(2, "Silver lagged gold; silver miners sold off."), "lexical index add");
    ok &= check(index.add(3, "Bond yields rose and the VIX stayed calm."), "lexical index add");
    const uint64_t removed[] = {3};
    index.remove(removed);
    ok &= check(index.save(out / "two_texts.lexical", kOwner).has_value(), "lexical index save");
    return ok;
}

bool write_bm25_seeds(const fs::path& out) {
    bool ok = true;
    const std::vector<std::string> documents = {
        "Gold rallied to a record close while the dollar index fell.",
        "Silver lagged gold; the gold/silver ratio widened to 84.",
        "Bond yields rose\nand the VIX stayed calm.",
    };
    // Captures ok by reference, so a failed save counts in the function's result like a failed
    // add.
    const auto save = [&](const hybrid::BM25Engine& engine, const char* name) {
        ok &= check(engine.save((out / name).string()).has_value(), "bm25 save");
    };
    hybrid::BM25Engine plain;
    for (uint64_t id = 0; id < documents.size(); ++id) ok &= check(plain.add_document(id + 1, documents[id]).has_value(), "bm25 add");
    save(plain, "v1_three_documents.txt");
    // A backslash before "n" can only be kept by version 2.
    hybrid::BM25Engine escaped(hybrid::BM25Config{.k1 = 1.2345678f, .b = 0.5f, .min_term_length = 3,
                                                  .use_stemming = false, .case_sensitive = true});
    // The text itself reads C:\new\path, with a backslash and the letter n, while document 43 has
    // a real line break. A reader that confuses the two changes one of them.
    ok &= check(escaped.add_document(42, "C:\\new\\path holds Gold notes").has_value(), "bm25 add");
    ok &= check(escaped.add_document(43, "second line\nof text").has_value(), "bm25 add");
    save(escaped, "v2_escapes.txt");
    save(hybrid::BM25Engine(), "v1_empty.txt");
    return ok;
}

// Writes the same fourteen tokens twice. The files differ only in their framing: bare LF line ends
// in one, a UTF-8 byte order mark and CRLF line ends in the other.
void write_vocabulary_seeds(const fs::path& out) {
    const std::string tokens[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "gold", "silver", "price",
                                  "##s", "##ed", "rally", "\xC3\xA9t\xC3\xA9", ",", "."};
    std::string lf, crlf = "\xEF\xBB\xBF";
    for (const std::string& token : tokens) {
        lf += token + "\n";
        crlf += token + "\r\n";
    }
    fuzz::write_bytes(out / "lf.txt", lf);
    fuzz::write_bytes(out / "bom_crlf.txt", crlf);
}

// projection.bin has no writer in the project: "QLTPROJ1", rows, columns, values (little-endian).
void write_projection_seeds(const fs::path& out) {
    // Builds 16 bytes of header and 4 for each value, so 2 by 3 takes 40 bytes and 1 by 1 takes
    // 20. Values rise from -1 in steps of 0.25. Numbers are copied as they lie in memory, which
    // gives the little-endian layout on a little-endian machine.
    const auto projection = [](uint32_t rows, uint32_t columns) {
        std::string bytes = "QLTPROJ1";
        bytes.append(reinterpret_cast<const char*>(&rows), 4);
        bytes.append(reinterpret_cast<const char*>(&columns), 4);
        for (uint32_t i = 0; i < rows * columns; ++i) {
            const float value = 0.25f * static_cast<float>(i) - 1.0f;
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        }
        return bytes;
    };
    fuzz::write_bytes(out / "two_by_three.bin", projection(2, 3));
    fuzz::write_bytes(out / "one_by_one.bin", projection(1, 1));
}

// The first line is the file name, the rest the document (see document_parser.cpp).
void write_document_seeds(const fs::path& out) {
    fuzz::write_bytes(out / "journal.md",
                      "Weekly_Journal_2024-01-15.md\n"
                      "# Weekly Journal\n\n"
                      "Gold: $2,345.60 | Silver: $27.80 | DXY: 104.25 | VIX: 14.2 | 10Y: 4.25% | GSR: 84.4\n"
                      "Bias: Bullish\n\n"
                      "## Executive Summary\nGold held its gains.\n\n"
                      "## Charts\n![daily](charts/gold_daily.png)\n");
    // Irregular where the journal is regular: a heading mark with its title on the next line, one
    // CRLF, a blank after a heading, and an empty heading at the end.
    fuzz::write_bytes(out / "report.md",
                      "gold_monthly_report_2024-02-01.md\n"
                      "#\n  Monthly Report\r\n"
                      "## Summary \n\n  Silver: 23.45, bias: neutral\n"
                      "### Detail\n## \n");
}

// The first line is a chart's path (see chart_refs.cpp).
void write_chart_seeds(const fs::path& out) {
    // By the pattern in chart_refs.cpp this holds four references: charts/gold_daily.png, a.png,
    // b.png and "d](e.png", the last because the lazy group runs on to the first ".png)". "no png"
    // lacks the ending, and the link broken by a line feed cannot match across it.
    fuzz::write_bytes(out / "links.md",
                      "charts/2024-01-15/gold_daily.png\n"
                      "![gold](charts/gold_daily.png) and ![](a.png) ![x](no png)\n"
                      "![a](b.png)![c](d](e.png)\r\n![broken\n](f.png)\n");
    fuzz::write_bytes(out / "no_links.md", "report.2024-03-01.png\nno images here\n");
}

}  // namespace

// Returns 2 on wrong usage, 1 if a checked step failed and 0 otherwise. The writers that return
// void have no part in this, because fuzz::write_bytes aborts the process when a write fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    hybrid::LoggerConfig quiet;
    quiet.console_output = quiet.file_output = false;
    // Set before any writer runs, since saving an engine logs a line.
    hybrid::Logger::instance().configure(quiet);

    const fs::path root = argv[1];
    const auto target = [&](const char* name) {
        const fs::path directory = root / name;
        // The writers create no directories in the corpus, so each one must exist before its path
        // is handed on. An existing directory is left as it is.
        fs::create_directories(directory);
        return directory;
    };
    write_config_seeds(target("config_file"));
    write_metadata_seeds(target("metadata_line"));
    bool ok = write_hnsw_seeds(target("hnsw_file"));
    // With &= the right side runs even when ok is already false, so one failure does not keep
    // later corpora from being written; && would skip them. The stores and the texts share the
    // scratch directory under different names: store3, store0 and texts.
    ok &= write_store_seeds(target("vector_store"), target("slot_journal"), fuzz::scratch_directory());
    ok &= write_text_store_seeds(target("text_store"), fuzz::scratch_directory());
    ok &= write_bm25_seeds(target("bm25_file"));
    ok &= write_lexical_index_seeds(target("lexical_index"));
    write_vocabulary_seeds(target("vocabulary_file"));
    write_projection_seeds(target("projection_file"));
    write_document_seeds(target("document_parser"));
    write_chart_seeds(target("chart_refs"));
    return ok ? 0 : 1;
}
