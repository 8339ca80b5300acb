/*
 * Checks how a file name and a document's text are turned into a document type. A single table
 * drives one loop: each row gives a name, a content and the type that classify_document must
 * return. The rows fix an order of precedence, in which words in the name win over an image
 * extension and the extension wins over the text. Several rows exist to settle a tie between two
 * rules, so reordering the checks breaks them.
 */
#include <gtest/gtest.h>

#include <string>

#include "ingest/classify.hpp"

namespace qlt {
namespace {

struct ClassifyCase {
    std::string file_name;
    std::string content;
    DocumentType expected;
};

TEST(Classify, NameWordsThenImageExtensionThenContentHead) {
    // The phrase "catalyst watchlist" has 18 bytes, so 482 spaces put its last byte at 500, the
    // end of the part that is searched, and 483 spaces push one letter past it.
    const std::string pad482(482, ' '), pad483(483, ' ');
    const ClassifyCase cases[] = {
        {"Weekly_Journal_2024-01-15.md", "", DocumentType::Journal},  // "journal" before "weekly"
        {"JOURNAL.md", "", DocumentType::Journal},
        {"catalyst_watch.md", "", DocumentType::CatalystWatchlist},
        {"Inst_Matrix.md", "", DocumentType::InstitutionalMatrix},
        {"institutional_flows.md", "", DocumentType::InstitutionalMatrix},
        {"economic_calendar.md", "", DocumentType::EconomicCalendar},
        {"weekly_calendar.md", "", DocumentType::EconomicCalendar},  // "calendar" before "weekly"
        {"weekly_rundown.md", "", DocumentType::WeeklyRundown},
        {"gold_3m_outlook.png", "", DocumentType::ThreeMonthReport},  // words before extension
        {"three_month.md", "", DocumentType::ThreeMonthReport},
        {"report_2021y.md", "", DocumentType::OneYearReport},
        {"one_year.md", "", DocumentType::OneYearReport},
        {"monthly_yearly.md", "", DocumentType::MonthlyReport},
        {"monthly.md", "", DocumentType::Unknown},
        {"yearly_report.md", "", DocumentType::Unknown},
        {"PreMarket.md", "", DocumentType::PreMarket},
        {"pre_market.md", "", DocumentType::PreMarket},
        {"Chart.PNG", "", DocumentType::Chart},
        {"gold_4h.jpg", "", DocumentType::Chart},
        {"gold_4h.jpeg", "", DocumentType::Unknown},
        {"png", "", DocumentType::Unknown},
        {"notes.png", "Catalyst Watchlist", DocumentType::Chart},  // extension before content
        {"notes.md", "Catalyst Watchlist for the week", DocumentType::CatalystWatchlist},
        {"notes.md", "# INSTITUTIONAL SCENARIO matrix", DocumentType::InstitutionalMatrix},
        {"notes.md", "Economic Calendar", DocumentType::EconomicCalendar},
        {"notes.md", "economic calendar and catalyst watchlist", DocumentType::CatalystWatchlist},
        {"notes.md", pad482 + "catalyst watchlist", DocumentType::CatalystWatchlist},  // ends at 500
        {"notes.md", pad483 + "catalyst watchlist", DocumentType::Unknown},  // straddles byte 500
        {"notes.md", std::string(500, 'x') + "Catalyst Watchlist", DocumentType::Unknown},
        {"notes.md", "", DocumentType::Unknown},
        {"", "", DocumentType::Unknown},
    };
    // Only the first 40 bytes of the content are printed, so a failing padded row shows its name
    // and blanks rather than hundreds of bytes.
    for (const auto& c : cases)
        EXPECT_EQ(classify_document(c.file_name, c.content), c.expected)
            << c.file_name << " / " << c.content.substr(0, 40);
}

}  // namespace
}  // namespace qlt
