// The spooler on CUPS: the default destination, the destination list, and one raw job per
// ticket. The server is the user's (CUPS_SERVER, client.conf), as for any CUPS client.

#include <cups/cups.h>

#include "lib/shared_library.hpp"
#include "printer/spooler.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer::spooler {

namespace {

// libcups, loaded with the first printer request: not one of the start's libraries.
struct Cups {
    decltype(&::cupsLastErrorString) lastErrorString = nullptr;
    decltype(&::cupsLastError) lastError = nullptr;
    decltype(&::httpConnect2) connect = nullptr;
    decltype(&::httpClose) close = nullptr;
    decltype(&::httpSetTimeout) setTimeout = nullptr;
    decltype(&::cupsServer) server = nullptr;
    decltype(&::ippPort) port = nullptr;
    decltype(&::cupsEncryption) encryption = nullptr;
    decltype(&::cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&::cupsGetDests2) getDests = nullptr;
    decltype(&::cupsFreeDests) freeDests = nullptr;
    decltype(&::cupsCreateJob) createJob = nullptr;
    decltype(&::cupsStartDocument) startDocument = nullptr;
    decltype(&::cupsCancelJob2) cancelJob = nullptr;
    decltype(&::cupsWriteRequestData) writeRequestData = nullptr;
    decltype(&::cupsFinishDocument) finishDocument = nullptr;
    decltype(&::ippNewRequest) newRequest = nullptr;
    decltype(&::cupsDoRequest) doRequest = nullptr;
    decltype(&::ippDelete) deleteMessage = nullptr;
};

Outcome<const Cups*> cups_library() {
    return library_functions_once<Cups>("libcups.so.2", [](LibraryFunctions& library, Cups& cups) {
        library.bind("cupsLastErrorString", cups.lastErrorString)
            .bind("cupsLastError", cups.lastError)
            .bind("httpConnect2", cups.connect)
            .bind("httpClose", cups.close)
            .bind("httpSetTimeout", cups.setTimeout)
            .bind("cupsServer", cups.server)
            .bind("ippPort", cups.port)
            .bind("cupsEncryption", cups.encryption)
            .bind("cupsGetNamedDest", cups.getNamedDest)
            .bind("cupsGetDests2", cups.getDests)
            .bind("cupsFreeDests", cups.freeDests)
            .bind("cupsCreateJob", cups.createJob)
            .bind("cupsStartDocument", cups.startDocument)
            .bind("cupsCancelJob2", cups.cancelJob)
            .bind("cupsWriteRequestData", cups.writeRequestData)
            .bind("cupsFinishDocument", cups.finishDocument)
            .bind("ippNewRequest", cups.newRequest)
            .bind("cupsDoRequest", cups.doRequest)
            .bind("ippDelete", cups.deleteMessage);
    });
}

// CUPS's text of the last failure on this thread, with its status code.
std::string cups_error_text(const Cups& cups) {
    return std::string(cups.lastErrorString()) + " (cups error " +
           std::to_string(static_cast<int>(cups.lastError())) + ")";
}

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

// How long the print server may take to accept a connection, and to answer each request once
// it has one. Left to CUPS a server that accepts and then stays silent holds every call for a
// minute and then reads as a made-up refusal ("The printer or class does not exist").
constexpr int kConnectMilliseconds = 4000;
constexpr double kAnswerSeconds = 4.0;

// One connection per job, closed on every path.
class Connection {
  public:
    explicit Connection(const Cups& cups)
        : cups_(cups),
          http_(cups.connect(cups.server(), cups.port(), nullptr, AF_UNSPEC, cups.encryption(), 1,
                             kConnectMilliseconds, nullptr)) {
        if (http_ != nullptr) {
            cups.setTimeout(http_, kAnswerSeconds, &Connection::on_silence, this);
        }
    }
    ~Connection() {
        if (http_ != nullptr) {
            cups_.close(http_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* get() const { return http_; }
    std::string server_text() const {
        return "'" + std::string(cups_.server()) + ":" + std::to_string(cups_.port()) + "'";
    }
    std::string failure_text() const {
        return "no se pudo conectar con el servidor CUPS " + server_text() + ": " +
               cups_error_text(cups_);
    }
    // Once the server let a request go unanswered, every later failure on this connection is
    // that silence, whatever CUPS's own status says.
    bool went_silent() const { return went_silent_; }
    std::string silence_text() const {
        return "El servidor de impresion " + server_text() + " no responde.";
    }

  private:
    static int on_silence(http_t*, void* self) {
        static_cast<Connection*>(self)->went_silent_ = true;
        return 0;  // give up the request
    }

    const Cups& cups_;
    http_t* http_;
    bool went_silent_ = false;
};

// Asks the server one cheap question on `connection`, within its answer time. Needed before the
// destination calls: when their own request goes unanswered they go on to look again on a
// connection of CUPS's own, which waits a minute for every request, and then report the
// printer as missing.
bool server_answers(const Cups& cups, const Connection& connection) {
    cups.deleteMessage(
        cups.doRequest(connection.get(), cups.newRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    return !connection.went_silent();
}

// CUPS's reason for a failed request on `connection`, in Spanish where it says something the
// person at the counter can act on.
std::string request_failure_text(const Cups& cups, const Connection& connection,
                                 const std::string& call, const std::string& printer) {
    if (connection.went_silent()) {
        return connection.silence_text();
    }
    if (cups.lastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) {
        return "La impresora " + printer + " no acepta trabajos.";
    }
    return call + " fallo para '" + printer + "': " + cups_error_text(cups);
}

}  // namespace

std::string enumeration_call_name() { return "cupsGetDests"; }

Outcome<std::string> find_default_printer() {
    auto library = cups_library();
    if (!library) {
        return fail("No se detecto una impresora predeterminada de CUPS: " + library.message());
    }
    const Cups& cups = **library;
    Connection connection(cups);
    if (connection.get() == nullptr) {
        return fail("No se detecto una impresora predeterminada de CUPS: " +
                    connection.failure_text());
    }
    if (!server_answers(cups, connection)) {
        return fail("No se detecto una impresora predeterminada de CUPS: " +
                    connection.silence_text());
    }
    cups_dest_t* dest = cups.getNamedDest(connection.get(), nullptr, nullptr);
    if (dest == nullptr) {
        return fail("No se detecto una impresora predeterminada de CUPS: " +
                    (connection.went_silent() ? connection.silence_text() : cups_error_text(cups)));
    }
    std::string name = trim_text(dest->name != nullptr ? dest->name : "");
    cups.freeDests(1, dest);
    if (name.empty()) {
        return fail("CUPS devolvio una impresora predeterminada vacia.");
    }
    return name;
}

Outcome<InstalledPrinters> list_installed_printers() {
    auto library = cups_library();
    if (!library) {
        return fail("cupsGetDests fallo al listar impresoras: " + library.message());
    }
    const Cups& cups = **library;
    Connection connection(cups);
    if (connection.get() == nullptr) {
        return fail("cupsGetDests fallo al listar impresoras: " + connection.failure_text());
    }
    if (!server_answers(cups, connection)) {
        return fail(connection.silence_text());
    }
    cups_dest_t* dests = nullptr;
    int count = cups.getDests(connection.get(), &dests);
    InstalledPrinters installed;
    if (count == 0) {
        ipp_status_t status = cups.lastError();
        cups.freeDests(0, dests);
        if (connection.went_silent()) {
            return fail(connection.silence_text());
        }
        if (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
            return fail("cupsGetDests fallo al listar impresoras: " + cups_error_text(cups));
        }
        installed.nothing_reported = "cupsGetDests no devolvio impresoras instaladas.";
        return installed;
    }
    for (int i = 0; i < count; ++i) {
        // Instances are option sets of a queue, not printers of their own.
        if (dests[i].instance != nullptr || dests[i].name == nullptr) {
            continue;
        }
        std::string name = trim_text(dests[i].name);
        if (!name.empty()) {
            installed.names.push_back(std::move(name));
        }
    }
    cups.freeDests(count, dests);
    return installed;
}

Status send_raw_document(const std::string& printer, const std::string& document_name,
                         const std::vector<std::uint8_t>& bytes) {
    const std::string quoted = "'" + printer + "'";
    auto library = cups_library();
    if (!library) {
        return fail("httpConnect2 fallo para " + quoted + ": " + library.message());
    }
    const Cups& cups = **library;
    Connection connection(cups);
    if (connection.get() == nullptr) {
        return fail("httpConnect2 fallo para " + quoted + ": " + connection.failure_text());
    }
    http_t* http = connection.get();
    if (!server_answers(cups, connection)) {
        return fail(connection.silence_text());
    }

    cups_dest_t* dest = cups.getNamedDest(http, printer.c_str(), nullptr);
    if (dest == nullptr) {
        return fail(request_failure_text(cups, connection, "cupsGetNamedDest", printer));
    }
    cups.freeDests(1, dest);

    int job = cups.createJob(http, printer.c_str(), document_name.c_str(), 0, nullptr);
    if (job == 0) {
        return fail(request_failure_text(cups, connection, "cupsCreateJob", printer));
    }
    // Raw: the server hands the bytes to the printer untouched, as the ESC/POS stream needs.
    if (cups.startDocument(http, printer.c_str(), job, document_name.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        std::string text = request_failure_text(cups, connection, "cupsStartDocument", printer);
        if (!connection.went_silent()) {
            cups.cancelJob(http, printer.c_str(), job, 0);
        }
        return fail(text);
    }

    std::optional<std::string> write_failure;
    if (cups.writeRequestData(http, reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
        write_failure = request_failure_text(cups, connection, "cupsWriteRequestData", printer);
    }
    if (connection.went_silent()) {
        return fail(connection.silence_text());  // finishing would only wait for nothing again
    }
    // The document is finished whatever the write gave, so nothing is left open.
    ipp_status_t finished = cups.finishDocument(http, printer.c_str());
    if (write_failure) {
        return fail(*write_failure);
    }
    if (failed(finished)) {
        return fail(request_failure_text(cups, connection, "cupsFinishDocument", printer));
    }
    return done();
}

}  // namespace kestrova::printer::spooler
