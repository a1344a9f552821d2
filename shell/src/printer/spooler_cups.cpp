// The spooler on CUPS: the default destination, the destination list, and one raw job per
// ticket. The server is the user's (CUPS_SERVER, client.conf), as for any CUPS client.

#include <cups/cups.h>

#include "printer/spooler.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer::spooler {

namespace {

// CUPS's text of the last failure on this thread, with its status code.
std::string cups_error_text() {
    return std::string(cupsLastErrorString()) + " (cups error " +
           std::to_string(static_cast<int>(cupsLastError())) + ")";
}

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

// One connection per job, closed on every path.
class Connection {
  public:
    Connection()
        : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             30000, nullptr)) {}
    ~Connection() {
        if (http_ != nullptr) {
            httpClose(http_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* get() const { return http_; }
    std::string failure_text() const {
        return "no se pudo conectar con el servidor CUPS '" + std::string(cupsServer()) + ":" +
               std::to_string(ippPort()) + "': " + cups_error_text();
    }

  private:
    http_t* http_;
};

}  // namespace

std::string enumeration_call_name() { return "cupsGetDests"; }

Outcome<std::string> find_default_printer() {
    Connection connection;
    if (connection.get() == nullptr) {
        return fail("No se detecto una impresora predeterminada de CUPS: " +
                    connection.failure_text());
    }
    cups_dest_t* dest = cupsGetNamedDest(connection.get(), nullptr, nullptr);
    if (dest == nullptr) {
        return fail("No se detecto una impresora predeterminada de CUPS: " + cups_error_text());
    }
    std::string name = trim_text(dest->name != nullptr ? dest->name : "");
    cupsFreeDests(1, dest);
    if (name.empty()) {
        return fail("CUPS devolvio una impresora predeterminada vacia.");
    }
    return name;
}

Outcome<InstalledPrinters> list_installed_printers() {
    Connection connection;
    if (connection.get() == nullptr) {
        return fail("cupsGetDests fallo al listar impresoras: " + connection.failure_text());
    }
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(connection.get(), &dests);
    InstalledPrinters installed;
    if (count == 0) {
        ipp_status_t status = cupsLastError();
        cupsFreeDests(0, dests);
        if (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
            return fail("cupsGetDests fallo al listar impresoras: " + cups_error_text());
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
    cupsFreeDests(count, dests);
    return installed;
}

Status send_raw_document(const std::string& printer, const std::string& document_name,
                         const std::vector<std::uint8_t>& bytes) {
    const std::string quoted = "'" + printer + "'";
    Connection connection;
    if (connection.get() == nullptr) {
        return fail("httpConnect2 fallo para " + quoted + ": " + connection.failure_text());
    }
    http_t* http = connection.get();

    cups_dest_t* dest = cupsGetNamedDest(http, printer.c_str(), nullptr);
    if (dest == nullptr) {
        return fail("cupsGetNamedDest fallo para " + quoted + ": " + cups_error_text());
    }
    cupsFreeDests(1, dest);

    int job = cupsCreateJob(http, printer.c_str(), document_name.c_str(), 0, nullptr);
    if (job == 0) {
        return fail("cupsCreateJob fallo para " + quoted + ": " + cups_error_text());
    }
    // Raw: the server hands the bytes to the printer untouched, as the ESC/POS stream needs.
    if (cupsStartDocument(http, printer.c_str(), job, document_name.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        std::string text = cups_error_text();
        cupsCancelJob2(http, printer.c_str(), job, 0);
        return fail("cupsStartDocument fallo para " + quoted + ": " + text);
    }

    std::optional<std::string> write_failure;
    if (cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
        write_failure = "cupsWriteRequestData fallo para " + quoted + ": " + cups_error_text();
    }
    // The document is finished whatever the write gave, so nothing is left open.
    ipp_status_t finished = cupsFinishDocument(http, printer.c_str());
    if (write_failure) {
        return fail(*write_failure);
    }
    if (failed(finished)) {
        return fail("cupsFinishDocument fallo para " + quoted + ": " + cups_error_text());
    }
    return done();
}

}  // namespace kestrova::printer::spooler
