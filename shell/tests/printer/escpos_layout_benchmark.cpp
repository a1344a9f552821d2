// Layout speed of a sale ticket: how long build_escpos_ticket takes for one call, for a
// common ticket (20 lines) and a very long one (500 lines). Not a test; run it by hand:
//
//   build/kestrova_printer_bench

#include <benchmark/benchmark.h>

#include "printer/escpos_layout.hpp"
#include "printer/text_format.hpp"

namespace {

using kestrova::printer::TicketPrintRequest;

// Gives the same ticket for the same arguments, so runs can be compared. The item name is longer
// than the 48 columns of 80 mm paper, which makes each item wrap, and the accented letters go
// through character folding. Every third quantity is fractional and every fifth item has its own
// quantity label, so both ways of writing a quantity are timed.
TicketPrintRequest ticket_with_lines(int lines, std::uint16_t paper) {
    TicketPrintRequest ticket;
    ticket.ticket_id = "V-000123";
    ticket.paper_width_mm = paper;
    ticket.file_name_category = "ventas";
    ticket.document_title = "Almacén Peña - Ticket";
    ticket.business_name = "Almacén Peña";
    ticket.title = "Ticket de venta";
    ticket.issued_at_iso = "2026-03-05T20:07:09-03:00";
    ticket.header_lines = {"Cliente: mostrador", "Atendió: Ñandú"};
    for (int i = 0; i < lines; ++i) {
        double quantity = i % 3 == 0 ? 1.5 : 2;
        ticket.items.push_back(
            {"Galletitas dulces de vainilla con chips de chocolate " + std::to_string(i), quantity,
             i % 5 == 0 ? std::optional<std::string>("1,5 kg") : std::nullopt, 1234.5,
             1234.5 * quantity});
    }
    ticket.totals = {{"Subtotal", 1000000}, {"Descuento", -1500.25}, {"Total", 998499.75}};
    ticket.payment_lines = {"Efectivo: $1000000.00", "Vuelto: $1500.25"};
    ticket.footer_lines = {"Gracias por su compra", "Vuelva pronto"};
    return ticket;
}

void LayoutTicket(benchmark::State& state) {
    // Built before the timed loop, so that only the layout is measured.
    auto ticket = ticket_with_lines(static_cast<int>(state.range(0)),
                                    static_cast<std::uint16_t>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto stream = kestrova::printer::build_escpos_ticket(ticket);
        bytes = stream.bytes.size();
        benchmark::DoNotOptimize(stream);
    }
    // A plain count of the last stream's size, not a rate; the ticket does not change between
    // passes.
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(std::to_string(state.range(0)) + " lines, " + std::to_string(state.range(1)) +
                   " mm");
}

// In each Args pair the first number reaches state.range(0) as the line count and the second
// reaches state.range(1) as the paper width.
BENCHMARK(LayoutTicket)
    ->ArgNames({"lines", "paper"})
    ->Args({20, 58})
    ->Args({20, 80})
    ->Args({500, 58})
    ->Args({500, 80})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
