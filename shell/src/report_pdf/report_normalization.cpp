/*
 * Turns a received report into the cleaned form that saving works from. normalize_report_request
 * fills a fresh request field by field, giving blank type, category and title a default and
 * passing lists and tables through the helpers. Empty entries disappear while the order of the
 * rest is kept, and no step reports a failure.
 */
#include "report_normalization.hpp"

#include <utility>

#include "printer/date_text.hpp"
#include "printer/text_format.hpp"
namespace kestrova {

namespace {

// The instant moved to the local offset in force now, in RFC 3339. A text that does not read
// as a date gives the present moment; a date that cannot be moved or written stays as sent
// (trimmed).
std::string normalize_generated_at(const std::string& text) {
    const std::string trimmed = printer::trim_text(text);
    const std::int32_t offset = printer::current_local_offset();
    // Stays empty only when a readable date cannot be moved to the local offset; the trimmed text
    // is then returned.
    std::optional<printer::OffsetDateTime> moment;
    if (auto parsed = printer::parse_rfc3339(trimmed)) {
        moment = printer::to_offset(*parsed, offset);
    } else {
        // Differs from settle_issue_date for tickets, which keeps an unreadable date as sent.
        moment = printer::now_at_offset(offset);
    }
    if (!moment) {
        return trimmed;
    }
    auto written = printer::write_rfc3339(*moment);
    return written ? std::move(written).value() : trimmed;
}

}  // namespace

std::vector<printer::ReportKeyValue> normalize_key_values(
    std::vector<printer::ReportKeyValue> pairs) {
    std::vector<printer::ReportKeyValue> kept;
    kept.reserve(pairs.size());
    for (auto& pair : pairs) {
        std::string label = printer::trim_text(pair.label);
        std::string value = printer::trim_text(pair.value);
        // Both sides are needed: "Total" with a value of "  " is dropped.
        if (!label.empty() && !value.empty()) {
            kept.push_back({std::move(label), std::move(value)});
        }
    }
    return kept;
}

std::vector<printer::ReportPdfTable> normalize_report_tables(
    std::vector<printer::ReportPdfTable> tables) {
    std::vector<printer::ReportPdfTable> kept;
    kept.reserve(tables.size());
    for (auto& table : tables) {
        std::vector<std::string> columns = printer::normalize_text_lines(std::move(table.columns));
        if (columns.empty()) {
            continue;
        }
        printer::ReportPdfTable cleaned;
        cleaned.columns = std::move(columns);
        cleaned.rows = std::move(table.rows);
        // Blank cells stay as empty strings, since removing one would shift those after it: {"a",
        // " ", "c"} becomes {"a", "", "c"}.
        for (auto& row : cleaned.rows) {
            for (auto& cell : row) cell = printer::trim_text(cell);
        }
        // A blank title stays empty and does not drop the table.
        cleaned.title = printer::trim_text(table.title);
        kept.push_back(std::move(cleaned));
    }
    return kept;
}

// Because `out` starts empty, a field added to ReportPdfRequest is lost unless it is also carried
// over here.
printer::ReportPdfRequest normalize_report_request(printer::ReportPdfRequest request) {
    printer::ReportPdfRequest out;
    out.report_type = printer::trimmed_or_default(request.report_type, "report");
    out.file_name_category = printer::trimmed_or_default(request.file_name_category, "reporte");
    out.title = printer::trimmed_or_default(request.title, "Reporte");
    out.generated_at_iso = normalize_generated_at(request.generated_at_iso);
    out.metadata = normalize_key_values(std::move(request.metadata));
    out.summary_cards = normalize_key_values(std::move(request.summary_cards));
    out.notes = printer::normalize_text_lines(std::move(request.notes));
    out.warnings = printer::normalize_text_lines(std::move(request.warnings));
    out.tables = normalize_report_tables(std::move(request.tables));
    return out;
}

}  // namespace kestrova
