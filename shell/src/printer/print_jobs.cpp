/*
 * Fills the job set with functions that reach the system's spooler. Both printing jobs first
 * prepare a full request and return that step's failure as it is, so print_ticket_raw is called
 * only with a request whose preparation succeeded.
 */
#include "printer/print_jobs.hpp"

#include "printer/printer_catalog.hpp"
#include "printer/raw_print_job.hpp"
#include "printer/spooler.hpp"
#include "printer/test_ticket.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer {

PrintJobs spooler_print_jobs() {
    PrintJobs jobs;
    jobs.list_printers = build_printer_catalog;
    jobs.print_ticket = [](TicketPrintRequest request) -> Outcome<TicketPrintResult> {
        auto normal = normalize_ticket_request(std::move(request));
        if (!normal) {
            return normal.failure();
        }
        return print_ticket_raw(std::move(normal).value());
    };
    jobs.print_test_ticket =
        [](std::optional<std::string> printer_name, std::optional<std::uint16_t> paper_width_mm,
           std::optional<std::string> business_name) -> Outcome<TicketPrintResult> {
        // The built ticket goes straight to printing; this path does not call
        // normalize_ticket_request.
        auto ticket = build_test_ticket_request(printer_name, paper_width_mm, business_name);
        if (!ticket) {
            return ticket.failure();
        }
        return print_ticket_raw(std::move(ticket).value());
    };
    jobs.abandon = spooler::abandon_requests;
    return jobs;
}

}  // namespace kestrova::printer
