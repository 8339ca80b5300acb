// Enums and database records.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "record_protocols.hpp"
#include "core/records.hpp"
#include "core/repr.hpp"

namespace qlt::bindings {

void register_core(py::module_& m) {
    py::enum_<DistanceMetric>(m, "DistanceMetric")
        .value("Cosine", DistanceMetric::Cosine)
        .value("L2", DistanceMetric::L2)
        .value("DotProduct", DistanceMetric::DotProduct)
        .export_values();

    py::enum_<DocumentType>(m, "DocumentType")
        .value("Journal", DocumentType::Journal)
        .value("Chart", DocumentType::Chart)
        .value("CatalystWatchlist", DocumentType::CatalystWatchlist)
        .value("InstitutionalMatrix", DocumentType::InstitutionalMatrix)
        .value("EconomicCalendar", DocumentType::EconomicCalendar)
        .value("WeeklyRundown", DocumentType::WeeklyRundown)
        .value("ThreeMonthReport", DocumentType::ThreeMonthReport)
        .value("OneYearReport", DocumentType::OneYearReport)
        .value("MonthlyReport", DocumentType::MonthlyReport)
        .value("PreMarket", DocumentType::PreMarket)
        .value("Unknown", DocumentType::Unknown)
        .export_values();

    py::class_<Metadata> metadata(m, "Metadata");
    metadata
        .def(py::init<>())
        .def_readwrite("id", &Metadata::id)
        .def_readwrite("type", &Metadata::type)
        .def_readwrite("date", &Metadata::date)
        .def_readwrite("source_file", &Metadata::source_file)
        .def_readwrite("asset", &Metadata::asset)
        .def_readwrite("bias", &Metadata::bias)
        .def_readwrite("gold_price", &Metadata::gold_price)
        .def_readwrite("silver_price", &Metadata::silver_price)
        .def_readwrite("gsr", &Metadata::gsr)
        .def_readwrite("dxy", &Metadata::dxy)
        .def_readwrite("vix", &Metadata::vix)
        .def_readwrite("yield_10y", &Metadata::yield_10y)
        .def("__repr__", [](const Metadata& self) { return repr(self); });
    add_keyword_constructor(metadata);
    add_value_protocols<&Metadata::id, &Metadata::type, &Metadata::date, &Metadata::source_file,
                        &Metadata::asset, &Metadata::bias, &Metadata::gold_price,
                        &Metadata::silver_price, &Metadata::gsr, &Metadata::dxy, &Metadata::vix,
                        &Metadata::yield_10y, &Metadata::content_hash, &Metadata::created_at,
                        &Metadata::updated_at>(metadata);


    py::class_<QueryOptions> query_options(m, "QueryOptions");
    query_options
        .def(py::init<>())
        .def_readwrite("k", &QueryOptions::k)
        .def_readwrite("ef_search", &QueryOptions::ef_search)
        .def_readwrite("type_filter", &QueryOptions::type_filter)
        .def_readwrite("date_filter", &QueryOptions::date_filter)
        .def_readwrite("date_from", &QueryOptions::date_from)
        .def_readwrite("date_to", &QueryOptions::date_to)
        .def_readwrite("asset_filter", &QueryOptions::asset_filter)
        .def_readwrite("bias_filter", &QueryOptions::bias_filter)
        .def_readwrite("include_metadata", &QueryOptions::include_metadata)
        .def_readwrite("deduplicate_by_date", &QueryOptions::deduplicate_by_date);
    add_keyword_constructor(query_options);
    add_value_protocols<&QueryOptions::k, &QueryOptions::ef_search, &QueryOptions::type_filter,
                        &QueryOptions::date_filter, &QueryOptions::date_from, &QueryOptions::date_to,
                        &QueryOptions::asset_filter, &QueryOptions::bias_filter,
                        &QueryOptions::include_metadata, &QueryOptions::deduplicate_by_date>(
        query_options);


    py::class_<QueryResult> query_result(m, "QueryResult");
    query_result
        .def_readonly("id", &QueryResult::id)
        .def_readonly("distance", &QueryResult::distance)
        .def_readonly("score", &QueryResult::score)
        .def_readonly("metadata", &QueryResult::metadata)
        .def("__repr__", [](const QueryResult& self) { return repr(self); });
    add_value_protocols<&QueryResult::id, &QueryResult::distance, &QueryResult::score,
                        &QueryResult::metadata>(query_result);


    py::class_<DatabaseConfig> database_config(m, "DatabaseConfig");
    database_config
        .def(py::init<>())
        .def_readwrite("path", &DatabaseConfig::path)
        .def_readwrite("dimension", &DatabaseConfig::dimension)
        .def_readwrite("metric", &DatabaseConfig::metric)
        .def_readwrite("hnsw_m", &DatabaseConfig::hnsw_m)
        .def_readwrite("hnsw_ef_construction", &DatabaseConfig::hnsw_ef_construction)
        .def_readwrite("hnsw_ef_search", &DatabaseConfig::hnsw_ef_search)
        .def_readwrite("max_elements", &DatabaseConfig::max_elements)
        .def_readwrite("text_model_path", &DatabaseConfig::text_model_path)
        .def_readwrite("image_model_path", &DatabaseConfig::image_model_path)
        .def_readwrite("vocab_path", &DatabaseConfig::vocab_path)
        .def_readwrite("num_threads", &DatabaseConfig::num_threads)
        .def_readwrite("memory_only", &DatabaseConfig::memory_only)
        .def_readwrite("auto_sync", &DatabaseConfig::auto_sync)
        .def_readwrite("quantized_search", &DatabaseConfig::quantized_search);
    add_keyword_constructor(database_config);
    add_value_protocols<&DatabaseConfig::path, &DatabaseConfig::dimension, &DatabaseConfig::metric,
                        &DatabaseConfig::hnsw_m, &DatabaseConfig::hnsw_ef_construction,
                        &DatabaseConfig::hnsw_ef_search, &DatabaseConfig::max_elements,
                        &DatabaseConfig::text_model_path, &DatabaseConfig::image_model_path,
                        &DatabaseConfig::vocab_path, &DatabaseConfig::num_threads,
                        &DatabaseConfig::memory_only, &DatabaseConfig::auto_sync,
                        &DatabaseConfig::neighbor_selection, &DatabaseConfig::quantized_search>(
        database_config, /*earliest=*/13);

    py::class_<IndexStats> index_stats(m, "IndexStats");
    index_stats
        .def_readonly("total_vectors", &IndexStats::total_vectors)
        .def_readonly("dimension", &IndexStats::dimension)
        .def_readonly("memory_usage_bytes", &IndexStats::memory_usage_bytes)
        .def_readonly("index_size_bytes", &IndexStats::index_size_bytes)
        .def_readonly("index_type", &IndexStats::index_type)
        .def("__repr__", [](const IndexStats& self) { return repr(self); });
    add_value_protocols<&IndexStats::total_vectors, &IndexStats::dimension,
                        &IndexStats::memory_usage_bytes, &IndexStats::index_size_bytes,
                        &IndexStats::index_type>(index_stats);

}

// Registered after the documented names; the DatabaseConfig attribute is added here, once its
// enum is known, so that its signature names the Python type.
void register_neighbor_selection(py::module_& m) {
    py::enum_<NeighborSelection>(m, "NeighborSelection")
        .value("Nearest", NeighborSelection::Nearest)
        .value("Diverse", NeighborSelection::Diverse)
        .export_values();
    auto database_config = py::reinterpret_borrow<py::class_<DatabaseConfig>>(m.attr("DatabaseConfig"));
    database_config.def_readwrite("neighbor_selection", &DatabaseConfig::neighbor_selection);
}

}  // namespace qlt::bindings
