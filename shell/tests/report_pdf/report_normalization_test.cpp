/*
 * Exercises normalize_report_request, which turns a raw report request into one with trimmed
 * texts, defaults for blanks and a local timestamp. The tests fill in just the fields they study
 * and compare the returned request. Time matters to the expected values: the fixture sets the
 * Argentine zone first, and one test switches to UTC halfway to show that the offset follows the
 * zone.
 */
#include "report_pdf/report_normalization.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "../ticket_pdf/pdf_environment.hpp"

namespace kestrova {
namespace {

using printer::ReportKeyValue;
using printer::ReportPdfRequest;
using printer::ReportPdfTable;

class ReportNormalization : public ::testing::Test {
  protected:
    // Runs before each test body, so dates come out at -03:00 whatever zone the machine uses.
    ReportNormalization() { env_.use_argentine_time(); }
    testing::EnvironmentGuard env_;
};

// Stands for "now" where the exact instant can't be known: it checks the shape and the -03:00
// offset, not how close the time is to the present.
const std::regex kLocalNow(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?-03:00)");

TEST_F(ReportNormalization, BlankTextsGetTheirDefaultsAndTheDateIsNow) {
    ReportPdfRequest request;
    request.report_type = "  ";
    request.file_name_category = "\t";
    request.title = "\xE3\x80\x80";  // ideographic space
    ReportPdfRequest out = normalize_report_request(request);
    EXPECT_EQ(out.report_type, "report");
    EXPECT_EQ(out.file_name_category, "reporte");
    EXPECT_EQ(out.title, "Reporte");
    EXPECT_TRUE(std::regex_match(out.generated_at_iso, kLocalNow)) << out.generated_at_iso;
}

TEST_F(ReportNormalization, TextsAreTrimmedOnlyAtTheEnds) {
    ReportPdfRequest request;
    request.title = "  Ventas  del  dia  ";
    request.file_name_category = " Caja ";
    EXPECT_EQ(normalize_report_request(request).title, "Ventas  del  dia");
    EXPECT_EQ(normalize_report_request(request).file_name_category, "Caja");
}

TEST_F(ReportNormalization, DatesMoveToTheLocalOffset) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: the present moment
    };
    // 12:34:56.789Z less three hours is 09:34:56.789. Trailing zeros of a fraction go, so
    // .500000000 becomes .5 and .000 disappears with its point. February 30 has a valid shape but
    // is no date, so it falls back to now.
    for (Case c : {Case{"2024-05-01T12:34:56.789Z", "2024-05-01T09:34:56.789-03:00"},
                   Case{" 2024-05-01T09:34:56.500000000-03:00 ", "2024-05-01T09:34:56.5-03:00"},
                   Case{"2024-05-01T09:34:56.000-03:00", "2024-05-01T09:34:56-03:00"},
                   Case{"2024-02-30T10:00:00Z", nullptr}, Case{"ayer a la tarde", nullptr},
                   Case{"", nullptr}}) {
        ReportPdfRequest request;
        request.generated_at_iso = c.in;
        const std::string out = normalize_report_request(request).generated_at_iso;
        if (c.out) {
            EXPECT_EQ(out, c.out) << c.in;
        } else {
            EXPECT_TRUE(std::regex_match(out, kLocalNow)) << c.in << " -> " << out;
        }
    }
    env_.set("TZ", "UTC");
    ReportPdfRequest request;
    request.generated_at_iso = "2024-05-01T12:00:00.500000000+00:00";
    // A zero offset is written as Z, not as +00:00.
    EXPECT_EQ(normalize_report_request(request).generated_at_iso, "2024-05-01T12:00:00.5Z");
}

TEST_F(ReportNormalization, PairsAndListsDropTheirBlanks) {
    ReportPdfRequest request;
    // A pair needs both halves: a blank value drops the first and an empty label the third,
    // leaving one.
    request.metadata = {ReportKeyValue{"Sucursal", "   "}, ReportKeyValue{"  Caja ", " 1 "},
                        ReportKeyValue{"", "x"}};
    request.summary_cards = {ReportKeyValue{"Total", "$ 10"}};
    request.notes = {" ", "Nota real", ""};
    request.warnings = {"\t"};
    ReportPdfRequest out = normalize_report_request(request);
    ASSERT_EQ(out.metadata.size(), 1u);
    EXPECT_EQ(out.metadata[0].label, "Caja");
    EXPECT_EQ(out.metadata[0].value, "1");
    EXPECT_EQ(out.summary_cards.size(), 1u);
    EXPECT_EQ(out.notes, std::vector<std::string>{"Nota real"});
    EXPECT_TRUE(out.warnings.empty());
}

TEST_F(ReportNormalization, TablesKeepTheirCellsWhereTheyWere) {
    ReportPdfRequest request;
    // A table with nothing but blank columns goes, rows included. In the other, the blank column
    // goes but the rows keep their blank cells and their length, so "x" stays at index 2 although
    // two columns remain.
    request.tables = {
        ReportPdfTable{"Vacia", {" ", ""}, {{"se va"}}},
        ReportPdfTable{"  ",
                       {"Producto", " ", "Total"},
                       {{"  Agua ", "", "x"}, {"1", "2", "3", "4", "5"}, {}}},
    };
    ReportPdfRequest out = normalize_report_request(request);
    ASSERT_EQ(out.tables.size(), 1u);
    const auto& table = out.tables[0];
    EXPECT_EQ(table.title, "");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"Producto", "Total"}));
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"Agua", "", "x"}));
    EXPECT_EQ(table.rows[1].size(), 5u);
    EXPECT_TRUE(table.rows[2].empty());
}

}  // namespace
}  // namespace kestrova
