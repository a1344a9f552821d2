/*
 * Exercises the printer commands from argument decoding to the answer, with jobs supplied by the
 * tests so that no spooler is needed. The fixture's call() builds the command table from jobs,
 * starts one command against a headless app and blocks until its answer arrives, while the job
 * lambdas record their arguments and a LogCapture keeps the log lines. One further test sends
 * hanging prints through the dispatcher and closes the app under them; the last checks the
 * built-in test ticket directly. A test that replaces a job must do so before call().
 */
#include "printer/print_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "headless_app.hpp"
#include "log_capture.hpp"
#include "printer/date_text.hpp"
#include "printer/test_ticket.hpp"
#include "ticket_fixtures.hpp"
#include "time_zone.hpp"

namespace kestrova::printer {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Jobs that answer without a spooler and record where and with what they ran.
class PrintCommands : public ::testing::Test {
  protected:
    // The jobs capture this fixture, so what they record can be read in the test body. The two
    // that succeed note their thread; the test print fails on purpose, which shows whether a job's
    // own message reaches the caller.
    PrintCommands() {
        jobs.list_printers = [this]() -> Outcome<PrinterCatalog> {
            job_thread = std::this_thread::get_id();
            return PrinterCatalog{"Caja", {{"Caja", true}}};
        };
        jobs.print_ticket = [this](TicketPrintRequest request) -> Outcome<TicketPrintResult> {
            job_thread = std::this_thread::get_id();
            received = request;
            return TicketPrintResult{"Caja", request.document_title, request.ticket_id, "", 58, 32,
                                     "ok"};
        };
        jobs.print_test_ticket =
            [this](std::optional<std::string> printer, std::optional<std::uint16_t> width,
                   std::optional<std::string> business) -> Outcome<TicketPrintResult> {
            test_arguments = {printer, width, business};
            return fail("Impresora fuera de linea.");
        };
    }

    // Starts the command as the dispatcher does and waits for its one answer.
    Outcome<json> call(const char* name, const json& args) {
        // The table is rebuilt on each call, so a job replaced in a test body takes effect. An
        // unknown name falls out of the loop and fails the test.
        for (auto& command : printer_commands(jobs)) {
            if (command.name == name) {
                EXPECT_EQ(command.run, CommandRun::started);
                // Shared ownership keeps the promise alive for an answer that comes after the wait
                // below has given up.
                auto answered = std::make_shared<std::promise<Outcome<json>>>();
                auto answer = answered->get_future();
                command.start(args, app, [answered](Outcome<json> outcome) {
                    answered->set_value(std::move(outcome));
                });
                // A hang guard only.
                if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                    ADD_FAILURE() << name << " never answered";
                    return fail("");
                }
                return answer.get();
            }
        }
        ADD_FAILURE() << "no command " << name;
        return fail("");
    }

    PrintJobs jobs;
    // Atomic because a job writes it from another thread. The plain fields after it are read in
    // the tests only once call() has returned.
    std::atomic<std::thread::id> job_thread{};
    std::optional<TicketPrintRequest> received;
    std::tuple<std::optional<std::string>, std::optional<std::uint16_t>, std::optional<std::string>>
        test_arguments;
    // Members are destroyed in reverse order of declaration, so the app goes while the jobs and
    // the fields they write to still exist.
    fw::HeadlessApp app{app_context(), {"kestrova-desktop"}};
    test::LogCapture logs;
};

TEST_F(PrintCommands, PrintTicketLogsTheRequestAsReceivedAndRunsOnTheBlockingPool) {
    auto request = json::parse(test::kSampleTicketJson);
    // A width that is not supported, to show that the arrival line reports the number received,
    // 76mm, and not the 80mm that would be used.
    request["paperWidthMm"] = 76;
    auto answer = call("print_ticket", json{{"request", request}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value()["ticketId"], "V-0001");
    EXPECT_NE(job_thread.load(), std::this_thread::get_id());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->title, "  Ticket de venta ");  // the job normalises, not the command
    EXPECT_EQ(
        logs.lines(),
        (Lines{"INFO kestrova_desktop_lib::printer [Printer] Solicitud de ticket real "
               "recibida. ticket_id='V-0001' title='  Ticket de venta ' items=2 paper=76mm"}));
}

TEST_F(PrintCommands, UndecodableArgumentsLogNothingAndStartNoJob) {
    for (const json& args : {json::object(), json{{"request", nullptr}},
                             json{{"request", json::object()}}, json{{"request", json::array()}}}) {
        auto answer = call("print_ticket", args);
        ASSERT_FALSE(answer.ok());
        EXPECT_NE(answer.message().find("'request'"), std::string::npos) << answer.message();
        EXPECT_NE(answer.message().find("print_ticket"), std::string::npos) << answer.message();
    }
    // The width is a 16-bit unsigned number, so 70000 is over its top of 65535; a fraction or a
    // negative number is refused rather than rounded or wrapped.
    for (const char* text :
         {R"({"paperWidthMm":70000})", R"({"paperWidthMm":58.5})", R"({"paperWidthMm":-1})",
          R"({"printerName":3})", R"({"businessName":false})"}) {
        json args = json::parse(text);
        auto answer = call("print_test_ticket", args);
        ASSERT_FALSE(answer.ok()) << args.dump();
        EXPECT_NE(answer.message().find("print_test_ticket"), std::string::npos);
    }
    // Decoding comes before the arrival line and the job, so a refused call leaves no trace in
    // either.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_FALSE(received.has_value());
}

TEST_F(PrintCommands, TestTicketArrivalLineAndArgumentsPassedAsReceived) {
    // Parsed, as the page's arguments are (whole numbers arrive as the unsigned kind).
    auto answer =
        call("print_test_ticket",
             json::parse(R"({"printerName":"   ","paperWidthMm":76,"businessName":null})"));
    EXPECT_EQ(answer.message(), "Impresora fuera de linea.");  // the job's message unchanged
    // The log and the job see different values: the log shows the resolved printer, width and
    // business, while the job gets the blank name, 76 and no business.
    EXPECT_EQ(std::get<0>(test_arguments), std::optional<std::string>("   "));
    EXPECT_EQ(std::get<1>(test_arguments), std::optional<std::uint16_t>(76));
    EXPECT_FALSE(std::get<2>(test_arguments).has_value());
    EXPECT_EQ(logs.lines(),
              (Lines{"WARN kestrova_desktop_lib::printer [Printer] Se recibio ancho de ticket no "
                     "soportado (76mm). Se usara 80mm.",
                     "INFO kestrova_desktop_lib::printer [Printer] Solicitud de ticket de prueba "
                     "recibida. printer='default' paper=80mm business='Kestrova'"}));

    // Cleared so that the next comparison sees one call only. Leaving out the width means 80mm
    // without the warning that 76 caused.
    logs.clear();
    (void)call("print_test_ticket", json{{"printerName", " Caja 1 "}, {"businessName", " Sol "}});
    EXPECT_EQ(logs.lines(),
              (Lines{"INFO kestrova_desktop_lib::printer [Printer] Solicitud de ticket de prueba "
                     "recibida. printer='Caja 1' paper=80mm business='Sol'"}));
}

TEST_F(PrintCommands, JobThatDiesWithAFaultAnswersTheJoinFailure) {
    // Three kinds of fault: an exception whose what() text is appended to the answer, a thrown int
    // that has no text and gives the unknown-fault wording, and std::bad_alloc, whose what() text
    // varies by library, so only the start of that answer is compared.
    jobs.print_ticket = [](TicketPrintRequest) -> Outcome<TicketPrintResult> {
        throw std::runtime_error("spooler roto");
    };
    jobs.list_printers = []() -> Outcome<PrinterCatalog> { throw 42; };
    jobs.print_test_ticket = [](auto, auto, auto) -> Outcome<TicketPrintResult> {
        throw std::bad_alloc();
    };

    auto printed = call("print_ticket", json{{"request", json::parse(test::kSampleTicketJson)}});
    EXPECT_EQ(printed.message(),
              "No se pudo completar la tarea de impresion: la tarea termino por una falla: "
              "spooler roto");
    auto listed = call("list_available_printers", json::object());
    EXPECT_EQ(listed.message(),
              "No se pudo completar el listado de impresoras: la tarea termino por una falla "
              "desconocida");
    auto tested = call("print_test_ticket", json::object());
    EXPECT_EQ(tested.message().rfind("No se pudo completar la tarea de impresion: ", 0), 0u);

    // The arrival lines are in the log as well, so each error line is searched for instead of
    // comparing the whole list.
    auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR kestrova_desktop_lib::printer [Printer] " + printed.message()),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR kestrova_desktop_lib::printer [Printer] " + listed.message()),
              lines.end());
}

TEST_F(PrintCommands, ListAnswersTheCatalogue) {
    // An argument the command does not know is ignored, not refused.
    auto answer = call("list_available_printers", json{{"ignored", 1}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), json::parse(R"({"defaultPrinterName":"Caja",
                                             "printers":[{"name":"Caja","isDefault":true}]})"));
    EXPECT_EQ(logs.lines(), (Lines{"INFO kestrova_desktop_lib::printer [Printer] Solicitud de "
                                   "listado de impresoras recibida."}));
}

// Print jobs that hang on the print server until the program closes, as behind a server that
// trickles its answers; what they go through is the real dispatcher.
struct HungPrints {
    // Guards the counters and the flag below; the jobs notify changed after each change to them.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int abandoned = 0;
    bool released = false;

    PrintJobs jobs() {
        PrintJobs hung;
        hung.print_ticket = [this](TicketPrintRequest) -> Outcome<TicketPrintResult> {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            // Waiting gives up the mutex, so further prints can enter and be counted. The flag is
            // tested first, so a print that starts after the release returns at once.
            changed.wait(lock, [this] { return released; });
            return fail("Se cerro el programa antes de que el servidor respondiera.");
        };
        hung.abandon = [this] {
            std::lock_guard lock(mutex);
            ++abandoned;
            released = true;
            changed.notify_all();
        };
        return hung;
    }
    // A hang guard only.
    template <class Done>
    bool wait_for(Done done) {
        // Done runs with the mutex held: it may read the counters directly and must not lock the
        // mutex itself.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), done);
    }
};

TEST(PrintsThatWait, HoldNoWorkerAndEndWhenTheProgramCloses) {
    // Static because the registered commands keep its address and can outlast this test.
    static HungPrints hung;
    for (auto& command : printer_commands(hung.jobs())) {
        if (command.name == "print_ticket") {
            // Registered under a name of its own, with the same run kind, operation and start
            // function as the real command, so that the dispatcher treats it the same way.
            register_extra_command(
                {"hung_print_ticket", command.run, command.operation, command.start});
        }
    }
    register_extra_command(
        {"hung_echo", CommandRun::task, [](json args, fw::App&) -> Outcome<json> { return args; }});
    test::LogCapture logs;
    auto app = std::make_unique<fw::HeadlessApp>(app_context(),
                                                 std::vector<std::string>{"kestrova-desktop"});

    // More prints than the runtime has workers, and more than a fixed pool of a few threads.
    constexpr int kPrints = 40;
    auto answered = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kPrints; ++i) {
        ASSERT_TRUE(dispatch_command(
            fw::CommandCall{"hung_print_ticket",
                            json{{"request", json::parse(test::kSampleTicketJson)}},
                            [answered](fw::CommandReply) { ++*answered; }},
            *app));
    }
    // No print returns before the release, so the count reaches 40 only if all 40 are inside the
    // job at the same moment; a pool with fewer threads would stop at its own size and time out
    // here.
    ASSERT_TRUE(hung.wait_for([] { return hung.running == kPrints; }))
        << "prints running at once: " << hung.running;

    // Every other command is answered as usual meanwhile.
    auto echoed = std::make_shared<std::promise<fw::CommandReply>>();
    auto echo = echoed->get_future();
    ASSERT_TRUE(dispatch_command(
        fw::CommandCall{"hung_echo", json{{"n", 1}},
                        [echoed](fw::CommandReply reply) { echoed->set_value(std::move(reply)); }},
        *app));
    ASSERT_EQ(echo.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(echo.get().value, (json{{"n", 1}}));
    EXPECT_EQ(answered->load(), 0);

    // Closing asks the spooler to give up, and every print is answered once.
    app.reset();
    EXPECT_GE(hung.abandoned, 1);
    EXPECT_TRUE(hung.wait_for([&] { return answered->load() == kPrints; })) << answered->load();
}

TEST(TestTicket, FixedFieldsAndDefaults) {
    test::ScopedTimeZone zone{"<-03>3"};
    test::LogCapture logs;
    auto ticket = build_test_ticket_request(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(ticket.ok());
    EXPECT_FALSE(ticket->printer_name.has_value());
    EXPECT_EQ(ticket->paper_width_mm, 80);
    EXPECT_EQ(ticket->business_name, "Kestrova");
    EXPECT_EQ(ticket->document_title, "Kestrova - Ticket de prueba");
    EXPECT_EQ(ticket->title, "Ticket de prueba");
    EXPECT_EQ(ticket->file_name_category, "ventas");
    ASSERT_EQ(ticket->items.size(), 1u);
    EXPECT_EQ(ticket->items[0].name, "Producto de prueba");
    EXPECT_EQ(ticket->items[0].quantity_label, std::optional<std::string>("1"));
    EXPECT_EQ(ticket->totals[0].label, "Total");
    EXPECT_EQ(ticket->totals[0].amount, 1000.0);
    EXPECT_EQ(ticket->footer_lines, (Lines{"Impresion desktop ESC/POS"}));
    EXPECT_TRUE(ticket->header_lines.empty());
    EXPECT_TRUE(ticket->payment_lines.empty());
    // The id and the date name the same second.
    auto issued = parse_rfc3339(ticket->issued_at_iso);
    ASSERT_TRUE(issued.has_value());
    EXPECT_EQ(issued->offset_seconds, -3 * 3600);
    EXPECT_EQ(ticket->ticket_id, "desktop-test-" + std::to_string(unix_seconds(*issued)));
    // Absent values take their defaults silently; the warning is for a width that was given and is
    // not supported.
    EXPECT_TRUE(logs.lines().empty());

    ticket = build_test_ticket_request(std::string(" Caja 1 "), 58, std::string("  "));
    EXPECT_EQ(ticket->printer_name, std::optional<std::string>("Caja 1"));
    EXPECT_EQ(ticket->paper_width_mm, 58);
    EXPECT_EQ(ticket->business_name, "Kestrova");

    // A blank printer name counts as none, and 100 is replaced by 80. The warning about that is
    // the only line logged, as 58 was accepted without one.
    ticket = build_test_ticket_request(std::string("\t"), 100, std::string(" Sol "));
    EXPECT_FALSE(ticket->printer_name.has_value());
    EXPECT_EQ(ticket->paper_width_mm, 80);
    EXPECT_EQ(ticket->business_name, "Sol");
    EXPECT_EQ(logs.lines().size(), 1u);

    // At offset zero the date is written with Z instead of +00:00.
    test::ScopedTimeZone utc{"UTC0"};
    EXPECT_EQ(
        build_test_ticket_request(std::nullopt, std::nullopt, std::nullopt)->issued_at_iso.back(),
        'Z');
}

}  // namespace
}  // namespace kestrova::printer
