#pragma once

#include <vector>

#include "printer/print_records.hpp"

// Every default and cleaning rule of a report, applied once before anything else looks at it:
// texts trimmed, blanks defaulted, empty entries and column-less tables dropped, the date moved
// to the local offset. Never refuses a report.
namespace kestrova {

printer::ReportPdfRequest normalize_report_request(printer::ReportPdfRequest request);

// Pairs keep their order; a pair whose label or value trims to empty is dropped.
std::vector<printer::ReportKeyValue> normalize_key_values(
    std::vector<printer::ReportKeyValue> pairs);

// Columns cleaned like text lines; a table left without columns is dropped with its rows.
// Cells are trimmed in place, so they stay under the columns they were sent for.
std::vector<printer::ReportPdfTable> normalize_report_tables(
    std::vector<printer::ReportPdfTable> tables);

}  // namespace kestrova
