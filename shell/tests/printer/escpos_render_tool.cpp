// Test tool: writes to standard output the ESC/POS bytes that printing sends for a ticket
// request (decoded and normalised exactly as print_ticket does), so that end-to-end tests can
// compare what a print queue received.
//
//   kestrova-escpos-render REQUEST.json

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "printer/escpos_layout.hpp"
#include "printer/text_format.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("uso: kestrova-escpos-render REQUEST.json\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto request =
        kestrova::printer::decode_ticket_print_request(nlohmann::json::parse(text, nullptr, false));
    if (!request) {
        std::fprintf(stderr, "%s\n", request.message().c_str());
        return 1;
    }
    auto normal = kestrova::printer::normalize_ticket_request(std::move(request).value());
    if (!normal) {
        std::fprintf(stderr, "%s\n", normal.message().c_str());
        return 1;
    }
    auto ticket = kestrova::printer::build_escpos_ticket(*normal);
    std::fwrite(ticket.bytes.data(), 1, ticket.bytes.size(), stdout);
    return 0;
}
