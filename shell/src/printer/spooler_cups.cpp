// The spooler on CUPS: the default destination, the destination list, and one raw job per
// ticket. The server is the user's (CUPS_SERVER, client.conf), as for any CUPS client.

#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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
    decltype(&::httpGetFd) getFd = nullptr;
    decltype(&::httpAssembleURIf) assembleUri = nullptr;
    decltype(&::cupsServer) server = nullptr;
    decltype(&::ippPort) port = nullptr;
    decltype(&::cupsEncryption) encryption = nullptr;
    decltype(&::cupsUser) user = nullptr;
    decltype(&::cupsSetPasswordCB2) setPasswordCallback = nullptr;
    decltype(&::cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&::cupsGetDests2) getDests = nullptr;
    decltype(&::cupsFreeDests) freeDests = nullptr;
    decltype(&::cupsStartDocument) startDocument = nullptr;
    decltype(&::cupsCancelJob2) cancelJob = nullptr;
    decltype(&::cupsWriteRequestData) writeRequestData = nullptr;
    decltype(&::cupsFinishDocument) finishDocument = nullptr;
    decltype(&::ippNewRequest) newRequest = nullptr;
    decltype(&::ippAddString) addString = nullptr;
    decltype(&::ippFindAttribute) findAttribute = nullptr;
    decltype(&::ippGetInteger) getInteger = nullptr;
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
            .bind("httpGetFd", cups.getFd)
            .bind("httpAssembleURIf", cups.assembleUri)
            .bind("cupsServer", cups.server)
            .bind("ippPort", cups.port)
            .bind("cupsEncryption", cups.encryption)
            .bind("cupsUser", cups.user)
            .bind("cupsSetPasswordCB2", cups.setPasswordCallback)
            .bind("cupsGetNamedDest", cups.getNamedDest)
            .bind("cupsGetDests2", cups.getDests)
            .bind("cupsFreeDests", cups.freeDests)
            .bind("cupsStartDocument", cups.startDocument)
            .bind("cupsCancelJob2", cups.cancelJob)
            .bind("cupsWriteRequestData", cups.writeRequestData)
            .bind("cupsFinishDocument", cups.finishDocument)
            .bind("ippNewRequest", cups.newRequest)
            .bind("ippAddString", cups.addString)
            .bind("ippFindAttribute", cups.findAttribute)
            .bind("ippGetInteger", cups.getInteger)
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

// How long one call to the print server may take in all: connecting, every request and every
// answer. A server that trickles its answer a byte at a time never lets a wait between bytes
// run out; this bound is the one it cannot stretch.
constexpr std::chrono::seconds kCallDeadline{10};
// How long the server may take to accept a connection, and to say anything at all while a
// request waits. Left to CUPS a server that accepts and then stays silent holds every call for
// a minute and then reads as a made-up refusal ("The printer or class does not exist").
constexpr int kConnectMilliseconds = 4000;
constexpr double kAnswerSeconds = 4.0;
// After a call's deadline, how often the socket is shut down again: CUPS connects anew on its
// own after some failures.
constexpr auto kShutAgain = std::chrono::milliseconds(200);

// CUPS's connect loop reads this as its cancel flag. Set once, when the program closes.
int g_cancel_connects = 0;

// The connection's socket number is read while CUPS may be reconnecting on another thread: a
// number it just closed may already name another socket of the program. Only a socket still
// connected to the print server's port (or a local socket, as CUPS uses for its own server) is
// shut.
bool still_print_server_socket(int fd, int port) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    switch (peer.ss_family) {
        case AF_UNIX:
            return true;
        case AF_INET:
            return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port;
        case AF_INET6:
            return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port) == port;
        default:
            return false;
    }
}

// One connection's place in the watchdog.
struct Watched {
    const Cups* cups = nullptr;
    http_t* http = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> ended{false};  // the deadline passed or the program is closing
    int shut_fd = -1;                // the watchdog's own, under its lock
};

// Ends calls that outlive their deadline, and every call when the program closes, by shutting
// the connection's socket down: whatever CUPS waits for on it (an answer, room to write) fails
// at once. One thread for every connection of the process.
class Watchdog {
  public:
    // Never destroyed: a print job may still hold a connection while the process ends.
    static Watchdog& instance() {
        static Watchdog* watchdog = new Watchdog();
        return *watchdog;
    }

    void watch(Watched& watched) {
        {
            std::lock_guard lock(mutex_);
            watched_.push_back(&watched);
        }
        wake_.notify_all();
    }
    // After this returns the watchdog touches neither the connection nor its socket again.
    void forget(Watched& watched) {
        std::lock_guard lock(mutex_);
        watched_.erase(std::remove(watched_.begin(), watched_.end(), &watched), watched_.end());
    }
    void abandon_all() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
    }
    bool closing() {
        std::lock_guard lock(mutex_);
        return closing_;
    }

  private:
    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (Watched* watched : watched_) {
                if (!closing_ && now < watched->deadline) {
                    next = std::min(next, watched->deadline);
                    continue;
                }
                watched->ended = true;
                int fd = watched->cups->getFd(watched->http);
                if (fd >= 0 && fd != watched->shut_fd &&
                    still_print_server_socket(fd, watched->cups->port())) {
                    ::shutdown(fd, SHUT_RDWR);
                    watched->shut_fd = fd;
                }
                next = std::min(next, now + kShutAgain);
            }
            if (next == std::chrono::steady_clock::time_point::max()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, next);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Watched*> watched_;
    bool closing_ = false;
};

// The program keeps no print server password: a server that asks for one is told as such, and
// CUPS never prompts on a terminal for it. CUPS keeps the callback per thread.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// One connection per call, closed on every path, with the call's deadline.
class Connection {
  public:
    explicit Connection(const Cups& cups) : cups_(cups) {
        cups.setPasswordCallback(&no_password, nullptr);
        watched_.cups = &cups;
        watched_.deadline = std::chrono::steady_clock::now() + kCallDeadline;
        if (Watchdog::instance().closing()) {
            watched_.ended = true;
            return;
        }
        http_ = cups.connect(cups.server(), cups.port(), nullptr, AF_UNSPEC, cups.encryption(), 1,
                             kConnectMilliseconds, &g_cancel_connects);
        if (http_ != nullptr) {
            cups.setTimeout(http_, kAnswerSeconds, &Connection::on_silence, this);
            watched_.http = http_;
            Watchdog::instance().watch(watched_);
        }
    }
    ~Connection() {
        if (http_ != nullptr) {
            Watchdog::instance().forget(watched_);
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
        if (auto reason = failure_reason()) {
            return *reason;
        }
        return "no se pudo conectar con el servidor CUPS " + server_text() + ": " +
               cups_error_text(cups_);
    }
    // Once the call ran out of time or the server let a request go unanswered, every later
    // failure on this connection is that, whatever CUPS's own status says.
    bool gave_up() const { return watched_.ended || went_silent_; }
    // Why the server, rather than the request, made the last step fail; nullopt when it was
    // the request.
    std::optional<std::string> failure_reason() const {
        if (watched_.ended) {
            if (Watchdog::instance().closing()) {
                return "Se cerro el programa antes de que el servidor de impresion " +
                       server_text() + " respondiera.";
            }
            return "El servidor de impresion " + server_text() +
                   " no responde: no termino de contestar en " +
                   std::to_string(kCallDeadline.count()) + " segundos.";
        }
        if (went_silent_) {
            return "El servidor de impresion " + server_text() + " no responde.";
        }
        ipp_status_t status = cups_.lastError();
        if (status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
            status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED) {
            return "El servidor de impresion " + server_text() +
                   " pidio autorizacion (usuario y contrasena).";
        }
        return std::nullopt;
    }

  private:
    // CUPS calls this when a wait for the server passed its answer time with nothing heard.
    static int on_silence(http_t*, void* self) {
        auto* connection = static_cast<Connection*>(self);
        if (!connection->watched_.ended) {
            connection->went_silent_ = true;
        }
        return 0;  // give up the request
    }

    const Cups& cups_;
    http_t* http_ = nullptr;
    Watched watched_;
    bool went_silent_ = false;
};

// Asks the server one cheap question on `connection`, within its answer time: the reason it
// failed, or nullopt when it answered. Needed before the destination calls: when their own
// request fails they may go on to look again on a connection of CUPS's own, which waits a
// minute for every request, and then report the printer as missing.
std::optional<std::string> server_refusal(const Cups& cups, const Connection& connection) {
    cups.deleteMessage(
        cups.doRequest(connection.get(), cups.newRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    return connection.failure_reason();
}

// CUPS's reason for a failed request on `connection`, in Spanish where it says something the
// person at the counter can act on.
std::string request_failure_text(const Cups& cups, const Connection& connection,
                                 const std::string& call, const std::string& printer) {
    if (auto reason = connection.failure_reason()) {
        return *reason;
    }
    ipp_status_t status = cups.lastError();
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) {
        return "La impresora " + printer + " no acepta trabajos.";
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        return "La impresora " + printer + " no existe en el servidor de impresion " +
               connection.server_text() + ".";
    }
    return call + " fallo para '" + printer + "': " + cups_error_text(cups);
}

// Creates the job on `connection` itself. CUPS's own cupsCreateJob looks the printer up again
// first, and when that fails it searches on connections of its own that no bound of ours
// reaches.
Outcome<int> create_job(const Cups& cups, const Connection& connection, const std::string& printer,
                        const std::string& title) {
    char uri[HTTP_MAX_URI];
    if (cups.assembleUri(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         cups.port(), "/printers/%s", printer.c_str()) < HTTP_URI_STATUS_OK) {
        return fail("El nombre de la impresora '" + printer + "' no forma una direccion valida.");
    }
    ipp_t* request = cups.newRequest(IPP_OP_CREATE_JOB);
    cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   cups.user());
    cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    std::string resource = "/printers/" + printer;
    ipp_t* response = cups.doRequest(connection.get(), request, resource.c_str());
    int job = 0;
    if (response != nullptr) {
        if (ipp_attribute_t* id = cups.findAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            job = cups.getInteger(id, 0);
        }
        cups.deleteMessage(response);
    }
    if (job <= 0 || failed(cups.lastError()) || connection.gave_up()) {
        return fail(request_failure_text(cups, connection, "Create-Job", printer));
    }
    return job;
}

}  // namespace

std::string enumeration_call_name() { return "cupsGetDests"; }

Outcome<std::string> find_default_printer() {
    constexpr const char* kPrefix = "No se detecto una impresora predeterminada de CUPS: ";
    auto library = cups_library();
    if (!library) {
        return fail(kPrefix + library.message());
    }
    const Cups& cups = **library;
    Connection connection(cups);
    if (connection.get() == nullptr) {
        return fail(kPrefix + connection.failure_text());
    }
    if (auto refusal = server_refusal(cups, connection)) {
        return fail(kPrefix + *refusal);
    }
    // Without a name CUPS asks only `connection`: the user's own default, else the server's.
    cups_dest_t* dest = cups.getNamedDest(connection.get(), nullptr, nullptr);
    if (dest == nullptr) {
        return fail(kPrefix + connection.failure_reason().value_or(cups_error_text(cups)));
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
    if (auto refusal = server_refusal(cups, connection)) {
        return fail(*refusal);
    }
    cups_dest_t* dests = nullptr;
    int count = cups.getDests(connection.get(), &dests);
    InstalledPrinters installed;
    if (count == 0 || connection.gave_up()) {
        ipp_status_t status = cups.lastError();
        auto reason = connection.failure_reason();
        cups.freeDests(count, dests);
        if (reason) {
            return fail(*reason);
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

    auto job = create_job(cups, connection, printer, document_name);
    if (!job) {
        return job.failure();
    }
    // Raw: the server hands the bytes to the printer untouched, as the ESC/POS stream needs.
    if (cups.startDocument(http, printer.c_str(), *job, document_name.c_str(), CUPS_FORMAT_RAW,
                           1) != HTTP_STATUS_CONTINUE) {
        std::string text = request_failure_text(cups, connection, "cupsStartDocument", printer);
        if (!connection.gave_up()) {
            cups.cancelJob(http, printer.c_str(), *job, 0);
        }
        return fail(text);
    }

    std::optional<std::string> write_failure;
    if (cups.writeRequestData(http, reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
        write_failure = request_failure_text(cups, connection, "cupsWriteRequestData", printer);
    }
    if (connection.gave_up()) {
        // The document never arrived whole: the server does not print a part of it.
        return fail(connection.failure_reason().value_or(write_failure.value_or("")));
    }
    // The document is finished whatever the write gave, so nothing is left open.
    ipp_status_t finished = cups.finishDocument(http, printer.c_str());
    if (write_failure) {
        return fail(*write_failure);
    }
    if (connection.gave_up()) {
        // Every byte went out and no answer came back: the printer may well have the ticket.
        return fail(*connection.failure_reason() +
                    " No se sabe si el ticket se imprimio: revise la impresora antes de "
                    "imprimirlo de nuevo.");
    }
    if (failed(finished)) {
        return fail(request_failure_text(cups, connection, "cupsFinishDocument", printer));
    }
    return done();
}

void abandon_requests() {
    g_cancel_connects = 1;
    Watchdog::instance().abandon_all();
}

}  // namespace kestrova::printer::spooler
