#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "../lib/outcome.hpp"
#include "printer/print_records.hpp"

// Saving a report as a PDF file: by save dialog, or without one into the configured folder or
// the default folder of the report's category, under the first free name.
namespace kestrova {

inline constexpr std::string_view kReportPdfLogTarget = "kestrova_desktop_lib::report_pdf";

// ASCII digits, ASCII letters in lower case, "-" and "_"; "reporte" when nothing is left.
std::string filter_report_category(std::string_view category);

// "reporte_<category>_<YYYYMMDD_HHMMSS>.pdf" for a normalised report.
std::string default_report_pdf_name(const printer::ReportPdfRequest& report);

// Answers the result, or nullopt when the user cancelled the dialog.
Outcome<std::optional<printer::ReportPdfResult>> save_report_pdf(printer::ReportPdfRequest request,
                                                                 fw::DialogPlugin& dialogs);

Outcome<printer::ReportPdfResult> save_report_pdf_to_directory(
    printer::ReportPdfRequest request, const std::optional<std::string>& output_directory);

}  // namespace kestrova
