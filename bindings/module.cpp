// Module entry point: the interpreter check, the processor check and the registration of
// every name, in order.
#include <stdexcept>

#include "conversions.hpp"
#include "core/processor_support.hpp"

#ifdef QLT_USE_ONNX_RUNTIME
#include "encoder_runtime/onnx_runtime.hpp"
constexpr bool kOnnxRuntime = true;
#else
constexpr bool kOnnxRuntime = false;
#endif

PYBIND11_MODULE(pyqlt, m) {
    using namespace qlt::bindings;
    // Nothing built for AVX2 has run yet: refuse here, as an ImportError, rather than die of
    // an illegal instruction at the first distance computed.
    if (const std::string missing = qlt::missing_processor_features(); !missing.empty()) {
        throw std::runtime_error("pyqlt needs a processor with AVX2 and FMA instructions; this one lacks " +
                                 missing);
    }
    m.doc() = "Quelt - High-performance vector database for Ostrand";
    m.attr("__version__") = "1.0.0";
    register_core(m);                // enums and database records
    register_database(m);            // VectorDatabase
    register_ingest(m);              // IngestStats, IngestConfig, OstrandIngest
    register_database_functions(m);  // create_ostrand_db, open_database, has_llm_support
    register_hybrid(m);              // lexical and fusion types
    register_tokenizer(m);           // WordPieceTokenizer
    m.def("has_onnx_runtime", [] { return kOnnxRuntime; },
          "Whether this build encodes texts and images with ONNX Runtime");
    register_neighbor_selection(m);  // NeighborSelection and DatabaseConfig.neighbor_selection
    register_errors(m);              // DatabaseLockedError
    register_answers(m);             // Answer and the VectorDatabase calls on kept texts
    register_installed_models(m);    // the installed model files and VectorDatabase.model_files
    register_record_columns(m);      // records as columns: the Arrow, pandas and Parquet calls
#ifdef QLT_USE_ONNX_RUNTIME
    install_onnx_encoder_runtime();
#endif
}
