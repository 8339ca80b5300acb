// Module entry point: the interpreter check and the registration of every name, in order.
#include "conversions.hpp"

PYBIND11_MODULE(pyqlt, m) {
    using namespace qlt::bindings;
    m.doc() = "Quelt - High-performance vector database for Ostrand";
    m.attr("__version__") = "1.0.0";
    register_core(m);                // enums and database records
    register_database(m);            // VectorDatabase
    register_ingest(m);              // IngestStats, IngestConfig, OstrandIngest
    register_database_functions(m);  // create_ostrand_db, open_database, has_llm_support
    register_hybrid(m);              // lexical and fusion types
    register_tokenizer(m);           // WordPieceTokenizer
}
