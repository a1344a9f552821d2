/*
 * Offers the printer commands that list printers, print a ticket and print a test ticket. Each
 * handler decodes any arguments it uses, logs the arrival and passes a job to start_job, which
 * runs it on a blocking thread and sends the reply from there. Bad arguments are answered at once
 * without starting a job. A job's result has two layers: the outer one fails when the job threw or
 * could not start, the inner one when the job itself reported a failure.
 */
#include "printer/print_commands.hpp"

#include <exception>
#include <optional>
#include <stop_token>
#include <system_error>

#include "answer_json.hpp"
#include "lib/command_args.hpp"
#include "lib/logging.hpp"
#include "printer/text_format.hpp"

namespace kestrova {

namespace printer {

namespace {

using nlohmann::json;

// Runs a blocking job to its end. A job that did not (it threw) becomes the runtime's
// description of that failure.
template <class T, class Job>
Outcome<Outcome<T>> run_to_end(Job& job) {
    try {
        // The job's own Outcome becomes the value of the outer one, even when it is a failure, so
        // a reported failure is not mistaken for a thrown one.
        return job();
    } catch (const std::exception& fault) {
        return fail(std::string("la tarea termino por una falla: ") + fault.what());
    } catch (...) {
        // Catches thrown values that are not derived from std::exception, which carry no text to
        // pass on.
        return fail("la tarea termino por una falla desconocida");
    }
}

template <class T>
Outcome<json> answer(Outcome<Outcome<T>> joined, const std::string& join_failure_prefix) {
    // Failures of the outer layer are logged here because the job had no chance to log them. The
    // prefix tells which operation was cut short.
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

// Starts `job` on a blocking-pool thread of its own and answers the call from there when the
// job ends: the task that started it is free at once, so prints waiting on a slow server hold
// no worker. When the program closes, `abandon` makes the spooler give up what it waits for.
template <class T, class Job>
void start_job(fw::App& app, Job job, CommandAnswer reply, std::string join_failure_prefix,
               std::function<void()> abandon) {
    // `reply` and the prefix are copied, not moved, because the catch below still needs them if no
    // thread can be started. The lambda is mutable so that the job may change or give away what it
    // holds.
    auto run = [job = std::move(job), reply, join_failure_prefix, abandon = std::move(abandon),
                closing = app.runtime().stopping()]() mutable {
        // Optional for two reasons: there may be no `abandon` to register, and the registration
        // has to end before the reply is sent.
        std::optional<std::stop_callback<std::function<void()>>> on_close;
        if (abandon) {
            // If closing was already requested, the constructor of std::stop_callback calls
            // `abandon` right here, before the job begins.
            on_close.emplace(closing, abandon);
        }
        auto joined = run_to_end<T>(job);
        // Removes the callback, waiting for it if it is running on another thread. From here on
        // closing the program no longer calls `abandon` for this finished job.
        on_close.reset();
        try {
            reply(answer(std::move(joined), join_failure_prefix));
        } catch (...) {
            // Nothing is left to tell: the reply itself failed.
        }
    };
    try {
        // `run` is given away here, so the handler below may only use the function's own
        // parameters that were copied.
        app.runtime().spawn_blocking(std::move(run));
    } catch (const std::system_error& fault) {
        // A failed start is wrapped as an outer failure, so it gets the same prefix and log line
        // as a job that threw, and the caller still receives an answer.
        reply(answer(
            Outcome<Outcome<T>>(fail(std::string("no se pudo iniciar la tarea: ") + fault.what())),
            join_failure_prefix));
    }
}

constexpr const char* kPrintJoinFailure = "No se pudo completar la tarea de impresion: ";

}  // namespace

// Each handler keeps its own copies of its job and of `abandon`, so the commands stay usable after
// `jobs` is gone. The jobs come in as a parameter, so this function does not depend on how
// printing is done.
std::vector<CommandSpec> printer_commands(PrintJobs jobs) {
    std::vector<CommandSpec> commands;

    // The JSON arguments are left unnamed because the listing takes none; whatever the caller
    // sends is ignored.
    commands.push_back({"list_available_printers", CommandRun::started, nullptr,
                        [job = jobs.list_printers, abandon = jobs.abandon](json, fw::App& app,
                                                                           CommandAnswer reply) {
                            logging::info(kPrinterLogTarget,
                                          "[Printer] Solicitud de listado de impresoras recibida.");
                            start_job<PrinterCatalog>(
                                app, job, std::move(reply),
                                "No se pudo completar el listado de impresoras: ", abandon);
                        }});

    commands.push_back({"print_ticket", CommandRun::started, nullptr,
                        [job = jobs.print_ticket, abandon = jobs.abandon](json args, fw::App& app,
                                                                          CommandAnswer reply) {
                            auto request = decode_ticket_request_argument(args, "print_ticket");
                            if (!request) {
                                // The reply is sent before returning because no job will exist to
                                // send it later.
                                reply(request.failure());
                                return;
                            }
                            // As received: untrimmed title, every item, the width before the width
                            // rule.
                            logging::info(
                                kPrinterLogTarget,
                                "[Printer] Solicitud de ticket real recibida. ticket_id='" +
                                    request->ticket_id + "' title='" + request->title +
                                    "' items=" + std::to_string(request->items.size()) +
                                    " paper=" + std::to_string(request->paper_width_mm) + "mm");
                            start_job<TicketPrintResult>(
                                app,
                                [job, request = std::move(request).value()]() mutable {
                                    return job(std::move(request));
                                },
                                std::move(reply), kPrintJoinFailure, abandon);
                        }});

    commands.push_back(
        {"print_test_ticket", CommandRun::started, nullptr,
         [job = jobs.print_test_ticket, abandon = jobs.abandon](json args, fw::App& app,
                                                                CommandAnswer reply) {
             constexpr const char* command = "print_test_ticket";
             // Arguments are decoded one after another and the first bad one ends the call, so the
             // caller hears of one error at a time. Each result is an optional inside an Outcome:
             // the Outcome tells whether decoding worked, and the optional may be empty.
             auto printer_name = decode_optional_text(args, "printerName", command);
             if (!printer_name) {
                 reply(printer_name.failure());
                 return;
             }
             auto paper_width = decode_optional_u16(args, "paperWidthMm", command);
             if (!paper_width) {
                 reply(paper_width.failure());
                 return;
             }
             auto business_name = decode_optional_text(args, "businessName", command);
             if (!business_name) {
                 reply(business_name.failure());
                 return;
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
             start_job<TicketPrintResult>(
                 app,
                 [job, printer = *printer_name, width = *paper_width, business = *business_name] {
                     return job(printer, width, business);
                 },
                 std::move(reply), kPrintJoinFailure, abandon);
         }});

    return commands;
}

}  // namespace printer

void add_printer_commands(std::vector<CommandSpec>& table) {
    // Answers keep the records' own key order.
    fw::register_answer_key_order_of(printer::write_json(printer::TicketPrintResult{}));
    // Default-constructed records are enough to give the key order, so no printer is consulted for
    // it.
    fw::register_answer_key_order_of(printer::write_json(printer::PrinterCatalog{}));
    fw::register_answer_key_order_of(printer::write_json(printer::PrinterDescriptor{}));
    // The real spooler jobs are bound here. The commands are moved to the end of the table, after
    // the entries it already holds.
    for (auto& command : printer::printer_commands(printer::spooler_print_jobs())) {
        table.push_back(std::move(command));
    }
}

}  // namespace kestrova
