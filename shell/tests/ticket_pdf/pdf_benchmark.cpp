// Time and size of the documents at the upper end of what the counter produces: a 500-line
// ticket and a 100-page report. Not a test; run build/kestrova_pdf_bench.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "lib/pdf_output.hpp"
#include "report_pdf/report_pdf_writer.hpp"
#include "ticket_pdf/ticket_pdf_writer.hpp"

namespace kestrova {
namespace {

// Builds the same ticket for a given count, so runs can be compared. At 500 lines of 1500 each the
// items add up to the fixed totals of 750000; another count would no longer match them.
printer::TicketPrintRequest long_ticket(std::size_t lines) {
    printer::TicketPrintRequest ticket;
    ticket.ticket_id = "B-500";
    ticket.paper_width_mm = 80;
    ticket.file_name_category = "ventas";
    ticket.document_title = "Almacen - Ticket";
    ticket.business_name = "Almacen Don Jose";
    ticket.title = "Ticket de venta";
    ticket.issued_at_iso = "2026-03-05T20:07:09-03:00";
    ticket.header_lines = {"Cliente: mostrador", "Caja 2"};
    for (std::size_t i = 0; i < lines; ++i) {
        ticket.items.push_back(
            {"Producto de almacen numero " + std::to_string(i), 2.0, std::nullopt, 750.0, 1500.0});
    }
    ticket.totals = {{"Subtotal", 750000.0}, {"Total", 750000.0}};
    ticket.payment_lines = {"Efectivo: $750000.00"};
    ticket.footer_lines = {"Gracias por su compra"};
    return ticket;
}

// Varies only the number of table rows; the heading parts stay the same, so the page count depends
// on the rows alone.
printer::ReportPdfRequest report_of_rows(std::size_t rows) {
    printer::ReportPdfRequest report;
    report.report_type = "ventas";
    report.file_name_category = "ventas";
    report.title = "Ventas del mes";
    report.generated_at_iso = "2026-03-31T23:59:00-03:00";
    report.metadata = {{"Sucursal", "Centro"}, {"Periodo", "Marzo 2026"}};
    report.summary_cards = {{"Total vendido", "$ 12.345.678,90"}, {"Tickets", "5.432"}};
    printer::ReportPdfTable table{
        "Detalle de ventas", {"Fecha", "Ticket", "Producto", "Cantidad", "Total"}, {}};
    for (std::size_t i = 0; i < rows; ++i) {
        table.rows.push_back(
            {"05/03/2026", "V-" + std::to_string(i), "Yerba mate 1 kg", "2", "$ 9.800,00"});
    }
    report.tables.push_back(std::move(table));
    return report;
}

// The fewest rows that fill exactly the given number of pages.
printer::ReportPdfRequest report_of_pages(std::size_t pages) {
    // Doubles until twice the count reaches the target, which brackets the answer in few renders.
    // If 5000 rows were needed, this would stop at 4096 and leave the range 4096 to 8192 to
    // search.
    std::size_t rows = 1;
    while (render_report_pdf(report_of_rows(rows * 2)).page_count < pages) rows *= 2;
    std::size_t low = rows, high = rows * 2;
    // Throughout the search, high is a count that reaches the target and anything below low is
    // not. The middle rounds down, so both branches shrink the range and it ends on the smallest
    // count that reaches it. For one page the range 1 to 2 closes on 1.
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (render_report_pdf(report_of_rows(middle)).page_count < pages) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return report_of_rows(low);
}

void TicketPdf500Lines(benchmark::State& state) {
    const auto ticket = long_ticket(500);
    std::size_t bytes = 0;
    float height = 0;
    for (auto _ : state) {
        TicketPdf pdf = render_ticket_pdf(ticket);
        bytes = pdf.bytes.size();
        height = pdf.page_height_mm;
        // Keeps the compiler from dropping a render whose bytes nobody reads.
        benchmark::DoNotOptimize(pdf.bytes.data());
    }
    state.counters["bytes_per_doc"] = static_cast<double>(bytes);
    state.counters["page_height_mm"] = height;
    // Multiplies the size of the last document by the iterations, which holds because every pass
    // renders the same input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(TicketPdf500Lines)->Unit(benchmark::kMillisecond);

void ReportPdf100Pages(benchmark::State& state) {
    // Built before the timed loop, since the search renders many whole reports to find the row
    // count.
    const auto report = report_of_pages(100);
    std::size_t bytes = 0, pages = 0;
    for (auto _ : state) {
        ReportPdf pdf = render_report_pdf(report);
        bytes = pdf.bytes.size();
        pages = pdf.page_count;
        benchmark::DoNotOptimize(pdf.bytes.data());
    }
    state.counters["bytes_per_doc"] = static_cast<double>(bytes);
    state.counters["pages"] = static_cast<double>(pages);
    // Reported because the row count is searched for, not fixed, and changes whenever the layout
    // does.
    state.counters["rows"] = static_cast<double>(report.tables[0].rows.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(ReportPdf100Pages)->Unit(benchmark::kMillisecond);

// Rendering plus the free-name write of the folder road (temporary file, sync, exclusive
// name), into a scratch folder.
void ReportPdf100PagesSaved(benchmark::State& state) {
    const auto report = report_of_pages(100);
    const auto folder = std::filesystem::temp_directory_path() / "kestrova_pdf_bench";
    // Clears what an interrupted run may have left, so that reporte.pdf is free on the first pass.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        ReportPdf pdf = render_report_pdf(report);
        auto written = write_pdf_to_free_name(folder / "reporte.pdf", pdf.bytes, "reporte");
        if (!written) {
            // SkipWithError does not leave the loop by itself, so the break is needed; the folder
            // is still removed below.
            state.SkipWithError(written.message().c_str());
            break;
        }
        // The removal is kept out of the measured time. It has to happen on every pass, or each
        // save would find more names taken than the one before.
        state.PauseTiming();
        std::filesystem::remove(*written);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ReportPdf100PagesSaved)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

// Supplies main, which runs the benchmarks registered above, so it has to stand outside the
// namespaces.
BENCHMARK_MAIN();
