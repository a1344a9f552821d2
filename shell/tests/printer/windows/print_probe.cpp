// Windows test tool: runs the printing jobs exactly as the commands do, without the window
// framework, and prints the answer. Arguments come in files so that no quoting gets between
// the test and the JSON.
//
//   kestrova-print-probe.exe list
//   kestrova-print-probe.exe print REQUEST.json       (the TicketPrintRequest)
//   kestrova-print-probe.exe test ARGS.json           ({"printerName":..,"paperWidthMm":..})
//
// Prints the answer's JSON and exits 0, or prints the message and exits 1.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/command_args.hpp"
#include "printer/print_jobs.hpp"

namespace {

using kestrova::Outcome;
using nlohmann::json;

int finish(const std::string& text, bool ok) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return ok ? 0 : 1;
}

template <class T>
int report(const Outcome<T>& outcome) {
    return outcome ? finish(kestrova::printer::write_json(outcome.value()), true)
                   : finish(outcome.message(), false);
}

json read_json_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json::parse(text, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return finish("uso: kestrova-print-probe list | print REQUEST.json | test ARGS.json",
                      false);
    }
    auto jobs = kestrova::printer::spooler_print_jobs();
    std::string action = argv[1];
    if (action == "list") {
        return report(jobs.list_printers());
    }
    if (action == "print" && argc == 3) {
        auto request = kestrova::printer::decode_ticket_print_request(read_json_file(argv[2]));
        if (!request) {
            return finish(request.message(), false);
        }
        return report(jobs.print_ticket(std::move(request).value()));
    }
    if (action == "test" && argc == 3) {
        json args = read_json_file(argv[2]);
        auto printer = kestrova::decode_optional_text(args, "printerName", "print_test_ticket");
        auto width = kestrova::decode_optional_u16(args, "paperWidthMm", "print_test_ticket");
        auto business = kestrova::decode_optional_text(args, "businessName", "print_test_ticket");
        if (!printer || !width || !business) {
            return finish("argumentos invalidos", false);
        }
        return report(jobs.print_test_ticket(*printer, *width, *business));
    }
    return finish("accion desconocida: " + action, false);
}
