/*
 * Pins the text forms, default settings and error results of the core types. Enum names and repr
 * strings are compared with literal text and the defaults with plain values, so a change to one of
 * those checked here fails until the test is changed too. The last test covers Result, which holds
 * either a value or an error with a code.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/repr.hpp"

namespace qlt {
namespace {

TEST(CoreTypes, DocumentTypeTextForms) {
    EXPECT_EQ(to_string(DocumentType::Journal), "journal");
    EXPECT_EQ(to_string(DocumentType::ThreeMonthReport), "3m_report");
    // The cast ties the number 9 to its text, so a shift in the enum's numbering is caught here.
    EXPECT_EQ(to_string(static_cast<DocumentType>(9)), "yearly_report");
    EXPECT_EQ(to_string(DocumentType::PreMarket), "premarket");
    EXPECT_EQ(to_string(DocumentType::Unknown), "unknown");
    EXPECT_EQ(to_string(static_cast<DocumentType>(200)), "unknown");
}

TEST(CoreTypes, TextForms) {
    EXPECT_EQ(repr(Metadata{}), "<Metadata id=0 type=unknown date=''>");
    Metadata m;
    m.id = 3;
    m.type = DocumentType::Journal;
    m.date = "2025-01-15";
    EXPECT_EQ(repr(m), "<Metadata id=3 type=journal date='2025-01-15'>");

    QueryResult r;
    r.id = 3;
    r.score = 1.0f;
    EXPECT_EQ(repr(r), "<QueryResult id=3 score=1.000000>");
    r.score = 1.25f;
    EXPECT_EQ(repr(r), "<QueryResult id=3 score=1.250000>");
    r.score = 3.4028235e38f;
    // In fixed notation the largest float has 39 digits before the decimal point. The comparison
    // stops after the first three of them, at character 27.
    EXPECT_EQ(repr(r).substr(0, 27), "<QueryResult id=3 score=340");

    IndexStats s;
    s.total_vectors = 100;
    s.dimension = 512;
    // The size is shown in whole units of 1048576 bytes and cut off: the 5 extra bytes vanish
    // here, and 1048575 bytes show as 0MB.
    s.memory_usage_bytes = 2 * 1048576 + 5;
    EXPECT_EQ(repr(s), "<IndexStats vectors=100 dim=512 memory=2MB>");
    s.memory_usage_bytes = 1048575;
    EXPECT_EQ(repr(s), "<IndexStats vectors=100 dim=512 memory=0MB>");
}

TEST(CoreTypes, Defaults) {
    const DatabaseConfig c;
    EXPECT_EQ(c.dimension, 512u);
    EXPECT_EQ(c.metric, DistanceMetric::Cosine);
    EXPECT_EQ(c.hnsw_m, 16u);
    EXPECT_EQ(c.hnsw_ef_construction, 200u);
    EXPECT_EQ(c.hnsw_ef_search, 50u);
    EXPECT_EQ(c.max_elements, 1000000u);
    EXPECT_TRUE(c.auto_sync);
    EXPECT_FALSE(c.memory_only);
    const QueryOptions o;
    EXPECT_EQ(o.k, 10u);
    EXPECT_TRUE(o.include_metadata);
    EXPECT_FALSE(o.deduplicate_by_date);
    const Metadata m;
    EXPECT_FALSE(m.gold_price.has_value());
}

TEST(CoreTypes, ResultCarriesValueOrError) {
    Result<int> ok = 5;
    EXPECT_TRUE(ok.has_value());
    Result<int> bad = fail(ErrorCode::NotFound, "Vector ID not found");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ErrorCode::NotFound);
    EXPECT_EQ(static_cast<int>(bad.error().code), 6);
}

}  // namespace
}  // namespace qlt
