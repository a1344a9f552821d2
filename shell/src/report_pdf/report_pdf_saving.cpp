/*
 * Saves a report as a PDF, either where the user points a save dialog or in a resolved output
 * folder. Both routes normalise the request first, so the file name, the rendered pages, the log
 * line and the result come from the same cleaned data. They then settle the destination, render,
 * write, and report the path the writer returned. A failed step ends the call and its failure goes
 * back to the caller.
 */
#include "report_pdf_saving.hpp"

#include "../lib/logging.hpp"
#include "../lib/pdf_output.hpp"
#include "report_normalization.hpp"
#include "report_pdf_writer.hpp"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStemFallback = "reporte";

printer::ReportPdfResult report_result(const printer::ReportPdfRequest& report,
                                       const fs::path& path, std::size_t page_count) {
    const std::string path_text = path_display_text(path);
    printer::ReportPdfResult result;
    result.report_type = report.report_type;
    result.file_path = path_text;
    result.page_count = page_count;
    result.message = "Reporte guardado en " + path_text + ".";
    return result;
}

// `how` must be empty or end with a space, as it sits directly before "en": "sin dialogo " gives
// "guardado sin dialogo en".
std::string saved_log_line(const printer::ReportPdfRequest& report, std::string_view how,
                           const fs::path& path, std::size_t page_count) {
    return "[ReportPDF] Reporte '" + report.report_type + "' guardado " + std::string(how) +
           "en '" + path_display_text(path) + "'. pages=" + std::to_string(page_count);
}

}  // namespace

std::string filter_report_category(std::string_view category) {
    std::string kept = file_name_safe(category, true);
    return kept.empty() ? std::string(kStemFallback) : kept;
}

// Expects a normalised report, whose date has already been settled. Category "ventas" at 14:07:09
// on 5 March 2024 gives "reporte_ventas_20240305_140709.pdf".
std::string default_report_pdf_name(const printer::ReportPdfRequest& report) {
    return "reporte_" + filter_report_category(report.file_name_category) + "_" +
           pdf_file_stamp(report.generated_at_iso) + ".pdf";
}

Outcome<std::optional<printer::ReportPdfResult>> save_report_pdf(printer::ReportPdfRequest request,
                                                                 fw::DialogPlugin& dialogs) {
    const printer::ReportPdfRequest report = normalize_report_request(std::move(request));

    fw::DialogRequest dialog;
    dialog.title = "Guardar reporte PDF";
    dialog.file_name = default_report_pdf_name(report);
    dialog.filters = {fw::FileFilter{"PDF", {"pdf"}}};
    std::optional<fs::path> chosen = dialogs.save_file(dialog);
    // Cancelling counts as success with an empty optional, so callers must check the outcome first
    // and then the optional inside it.
    if (!chosen) {
        logging::info(
            kReportPdfLogTarget,
            "[ReportPDF] Exportacion cancelada por el usuario. report_type=" + report.report_type);
        return std::optional<printer::ReportPdfResult>{};
    }
    if (chosen->empty()) {
        return fail("No se pudo resolver la ruta del PDF: el dialogo devolvio una ruta vacia");
    }

    // Rendering waits until a path is chosen, so a cancelled dialog costs no layout work.
    ReportPdf pdf = render_report_pdf(report);
    auto written = write_pdf_to_chosen_path(*chosen, pdf.bytes, kStemFallback);
    if (!written) return written.failure();

    logging::info(kReportPdfLogTarget, saved_log_line(report, "", *written, pdf.page_count));
    return std::optional<printer::ReportPdfResult>{report_result(report, *written, pdf.page_count)};
}

Outcome<printer::ReportPdfResult> save_report_pdf_to_directory(
    printer::ReportPdfRequest request, const std::optional<std::string>& output_directory) {
    const printer::ReportPdfRequest report = normalize_report_request(std::move(request));

    auto folder = resolve_pdf_output_dir(output_directory, report.file_name_category);
    if (!folder) return folder.failure();
    // The folder must exist before the write, and creating it ahead of rendering lets a failure
    // end the call early.
    if (auto created = create_pdf_output_dir(*folder); !created) return created.failure();

    ReportPdf pdf = render_report_pdf(report);
    auto written =
        write_pdf_to_free_name(*folder / default_report_pdf_name(report), pdf.bytes, kStemFallback);
    if (!written) return written.failure();

    // Logs and returns *written, not the default name, because the free-name search can settle on
    // another one.
    logging::info(kReportPdfLogTarget,
                  saved_log_line(report, "sin dialogo ", *written, pdf.page_count));
    return report_result(report, *written, pdf.page_count);
}

}  // namespace kestrova
