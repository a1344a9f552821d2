/*
 * Turns a ticket request into a PDF file on disk and answers with where it went and how large the
 * page is. Both ways of saving normalise the request first and work from the normalised ticket
 * alone, then settle the destination, render, write and log; the first step that fails ends the
 * call with its failure. They differ in the destination: one asks the user through a dialog, the
 * other resolves and creates a folder.
 */
#include "ticket_pdf_saving.hpp"

#include "../lib/logging.hpp"
#include "../lib/pdf_output.hpp"
#include "printer/text_format.hpp"
#include "ticket_pdf_writer.hpp"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStemFallback = "ticket";

printer::TicketPdfResult ticket_result(const printer::TicketPrintRequest& ticket,
                                       const fs::path& path, float page_height_mm) {
    const std::string path_text = path_display_text(path);
    printer::TicketPdfResult result;
    result.ticket_id = ticket.ticket_id;
    result.file_path = path_text;
    result.page_width_mm = static_cast<float>(ticket.paper_width_mm);
    result.page_height_mm = page_height_mm;
    result.message = "Ticket " + ticket.ticket_id + " guardado en " + path_text + ".";
    return result;
}

}  // namespace

std::string filter_file_category(std::string_view category) {
    return file_name_safe(category, false);
}

std::string default_ticket_pdf_name(const printer::TicketPrintRequest& ticket) {
    std::string category = filter_file_category(ticket.file_name_category);
    // A category left empty by the filter would put two underscores in a row in the name; "ventas"
    // takes its place.
    if (category.empty()) category = "ventas";
    return "ticket_" + category + "_" + pdf_file_stamp(ticket.issued_at_iso) + ".pdf";
}

Outcome<std::optional<printer::TicketPdfResult>> save_ticket_pdf(
    printer::TicketPrintRequest request, fw::DialogPlugin& dialogs) {
    auto normalized = printer::normalize_ticket_request(std::move(request));
    if (!normalized) return normalized.failure();
    // Refers into normalized, which has to stay alive and unmoved until the return; request has
    // been moved from and is not read again.
    const printer::TicketPrintRequest& ticket = *normalized;

    fw::DialogRequest dialog;
    dialog.title = "Guardar ticket PDF";
    dialog.file_name = default_ticket_pdf_name(ticket);
    dialog.filters = {fw::FileFilter{"PDF", {"pdf"}}};
    std::optional<fs::path> chosen = dialogs.save_file(dialog);
    if (!chosen) {
        logging::info(
            kTicketPdfLogTarget,
            "[TicketPDF] Exportacion cancelada por el usuario. ticket_id=" + ticket.ticket_id);
        // Cancelling counts as success with no result, so the caller can tell it from a failure.
        // Nothing has been rendered yet.
        return std::optional<printer::TicketPdfResult>{};
    }
    // A path that was given but is empty is an error, unlike cancelling, which gives no path at
    // all.
    if (chosen->empty()) {
        return fail("No se pudo resolver la ruta del PDF: el dialogo devolvio una ruta vacia");
    }

    TicketPdf pdf = render_ticket_pdf(ticket);
    auto written = write_pdf_to_chosen_path(*chosen, pdf.bytes, kStemFallback);
    if (!written) return written.failure();

    logging::info(kTicketPdfLogTarget, "[TicketPDF] Ticket '" + ticket.ticket_id +
                                           "' guardado en '" + path_display_text(*written) + "'.");
    return std::optional<printer::TicketPdfResult>{
        ticket_result(ticket, *written, pdf.page_height_mm)};
}

Outcome<printer::TicketPdfResult> save_ticket_pdf_to_directory(
    printer::TicketPrintRequest request, const std::optional<std::string>& output_directory) {
    auto normalized = printer::normalize_ticket_request(std::move(request));
    if (!normalized) return normalized.failure();
    const printer::TicketPrintRequest& ticket = *normalized;

    auto folder = resolve_pdf_output_dir(output_directory, ticket.file_name_category);
    if (!folder) return folder.failure();
    // The folder has to exist before the write; a failure here returns before any rendering.
    if (auto created = create_pdf_output_dir(*folder); !created) return created.failure();

    TicketPdf pdf = render_ticket_pdf(ticket);
    auto written =
        write_pdf_to_free_name(*folder / default_ticket_pdf_name(ticket), pdf.bytes, kStemFallback);
    if (!written) return written.failure();

    // The log and the result quote the path that the write returned, since the name used can
    // differ from the one proposed.
    logging::info(kTicketPdfLogTarget, "[TicketPDF] Ticket '" + ticket.ticket_id +
                                           "' guardado sin dialogo en '" +
                                           path_display_text(*written) + "'.");
    return ticket_result(ticket, *written, pdf.page_height_mm);
}

}  // namespace kestrova
