#include "printer/print_commands.hpp"

#include <exception>
#include <future>

#include "answer_json.hpp"
#include "lib/command_args.hpp"
#include "lib/logging.hpp"
#include "printer/text_format.hpp"

namespace kestrova {

namespace printer {

namespace {

using nlohmann::json;

// Waits for a blocking job. A job that did not run to its end (it threw, or was dropped
// unrun) becomes the runtime's description of that failure.
template <class T>
Outcome<Outcome<T>> join(std::future<Outcome<T>> job) {
    try {
        return job.get();
    } catch (const std::exception& fault) {
        return fail(std::string("la tarea termino por una falla: ") + fault.what());
    } catch (...) {
        return fail("la tarea termino por una falla desconocida");
    }
}

template <class T>
Outcome<json> answer(Outcome<Outcome<T>> joined, const std::string& join_failure_prefix) {
    if (!joined) {
        std::string message = join_failure_prefix + joined.message();
        logging::error(kPrinterLogTarget, "[Printer] " + message);
        return fail(std::move(message));
    }
    Outcome<T>& result = joined.value();
    if (!result) {
        return result.failure();  // the job's own lines were written where it failed
    }
    return to_json_value(result.value());
}

constexpr const char* kPrintJoinFailure = "No se pudo completar la tarea de impresion: ";

}  // namespace

std::vector<CommandSpec> printer_commands(PrintJobs jobs) {
    std::vector<CommandSpec> commands;

    commands.push_back({"list_available_printers", CommandRun::task,
                        [job = jobs.list_printers](const json&, fw::App& app) -> Outcome<json> {
                            logging::info(kPrinterLogTarget,
                                          "[Printer] Solicitud de listado de impresoras recibida.");
                            return answer(join(app.runtime().spawn_blocking(job)),
                                          "No se pudo completar el listado de impresoras: ");
                        }});

    commands.push_back(
        {"print_ticket", CommandRun::task,
         [job = jobs.print_ticket](const json& args, fw::App& app) -> Outcome<json> {
             auto request = decode_ticket_request_argument(args, "print_ticket");
             if (!request) {
                 return request.failure();
             }
             // As received: untrimmed title, every item, the width before the width rule.
             logging::info(kPrinterLogTarget,
                           "[Printer] Solicitud de ticket real recibida. ticket_id='" +
                               request->ticket_id + "' title='" + request->title +
                               "' items=" + std::to_string(request->items.size()) +
                               " paper=" + std::to_string(request->paper_width_mm) + "mm");
             return answer(join(app.runtime().spawn_blocking(
                               [job, request = std::move(request).value()]() mutable {
                                   return job(std::move(request));
                               })),
                           kPrintJoinFailure);
         }});

    commands.push_back(
        {"print_test_ticket", CommandRun::task,
         [job = jobs.print_test_ticket](const json& args, fw::App& app) -> Outcome<json> {
             constexpr const char* command = "print_test_ticket";
             auto printer_name = decode_optional_text(args, "printerName", command);
             if (!printer_name) {
                 return printer_name.failure();
             }
             auto paper_width = decode_optional_u16(args, "paperWidthMm", command);
             if (!paper_width) {
                 return paper_width.failure();
             }
             auto business_name = decode_optional_text(args, "businessName", command);
             if (!business_name) {
                 return business_name.failure();
             }
             // These values serve the arrival line only; the job resolves them again from
             // the arguments as received.
             std::string printer_shown = trimmed_or_default(*printer_name, "default");
             std::uint16_t width_shown = supported_paper_width(*paper_width);
             std::string business_shown = trimmed_or_default(*business_name, "Kestrova");
             logging::info(kPrinterLogTarget,
                           "[Printer] Solicitud de ticket de prueba recibida. printer='" +
                               printer_shown + "' paper=" + std::to_string(width_shown) +
                               "mm business='" + business_shown + "'");
             return answer(
                 join(app.runtime().spawn_blocking(
                     [job, printer = *printer_name, width = *paper_width,
                      business = *business_name] { return job(printer, width, business); })),
                 kPrintJoinFailure);
         }});

    return commands;
}

}  // namespace printer

void add_printer_commands(std::vector<CommandSpec>& table) {
    // Answers keep the records' own key order.
    fw::register_answer_key_order_of(printer::write_json(printer::TicketPrintResult{}));
    fw::register_answer_key_order_of(printer::write_json(printer::PrinterCatalog{}));
    fw::register_answer_key_order_of(printer::write_json(printer::PrinterDescriptor{}));
    for (auto& command : printer::printer_commands(printer::spooler_print_jobs())) {
        table.push_back(std::move(command));
    }
}

}  // namespace kestrova
