#include "printer/escpos_layout.hpp"

#include <gtest/gtest.h>

#include "printer/text_format.hpp"
#include "ticket_fixtures.hpp"
#include "time_zone.hpp"

namespace kestrova::printer {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using namespace std::string_literals;  // the streams hold NUL bytes

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TicketPrintRequest normalised_sample() {
    auto decoded = decode_ticket_print_request(json::parse(test::kSampleTicketJson));
    return normalize_ticket_request(std::move(decoded).value()).value();
}

TEST(EscposWrap, GreedyWordsAndCutWords) {
    EXPECT_EQ(wrap_escpos_text("Fecha y hora: 05/03/2026 20:07:09", 32),
              (Lines{"Fecha y hora: 05/03/2026", "20:07:09"}));
    EXPECT_EQ(wrap_escpos_text("Fecha y hora: 05/03/2026 20:07:09", 48),
              (Lines{"Fecha y hora: 05/03/2026 20:07:09"}));
    std::string code40(40, 'X');
    EXPECT_EQ(wrap_escpos_text(code40 + " fin", 32),
              (Lines{std::string(32, 'X'), std::string(8, 'X'), "fin"}));
    // A word exactly the width stays whole; one more character is cut.
    EXPECT_EQ(wrap_escpos_text(std::string(5, 'a'), 5), (Lines{"aaaaa"}));
    EXPECT_EQ(wrap_escpos_text(std::string(6, 'a'), 5), (Lines{"aaaaa", "a"}));
    EXPECT_EQ(wrap_escpos_text("ab cd", 5), (Lines{"ab cd"}));
    EXPECT_EQ(wrap_escpos_text("  uno\ndos\t\ttres \r\n", 40), (Lines{"uno dos tres"}));
    EXPECT_EQ(wrap_escpos_text(" \n\t ", 10), Lines{});
    EXPECT_EQ(wrap_escpos_text("", 10), Lines{});
    EXPECT_EQ(wrap_escpos_text("Peña €", 10), (Lines{"Pena ?"}));
    // A no-break space folds to "?" and so joins the words around it.
    EXPECT_EQ(wrap_escpos_text("a\u00a0b", 10), (Lines{"a?b"}));
}

TEST(EscposTwoColumn, RightTextEndsAtTheLastColumn) {
    EXPECT_EQ(escpos_two_column("2 x Agua", "$3000.00", 32),
              (Lines{"2 x Agua" + std::string(16, ' ') + "$3000.00"}));
    // Left width 24 beside a 7-character amount: the amount goes on the last line only.
    auto rows = escpos_two_column("1 x Alfajor triple de chocolate blanco", "$100.00", 32);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "1 x Alfajor triple de");
    EXPECT_EQ(rows[1], "chocolate blanco" + std::string(9, ' ') + "$100.00");
    EXPECT_EQ(rows[1].size(), 32u);
    // A right text of 31 characters leaves a left width of 1, and no space before it.
    std::string right31(31, '9');
    EXPECT_EQ(escpos_two_column("ab", right31, 32), (Lines{"a", "b" + right31}));
    EXPECT_EQ(escpos_two_column("  ", "$1.00", 32), (Lines{std::string(27, ' ') + "$1.00"}));
    EXPECT_EQ(escpos_two_column("", std::string(40, '1'), 32), (Lines{std::string(40, '1')}));
}

TEST(EscposTicketLayout, WidthFollowsThePaper) {
    auto ticket = normalised_sample();
    for (auto [paper, width] : {std::pair{58, 32}, {80, 48}, {0, 32}, {59, 48}, {65535, 48}}) {
        ticket.paper_width_mm = static_cast<std::uint16_t>(paper);
        EXPECT_EQ(build_escpos_ticket(ticket).line_width, static_cast<std::size_t>(width));
    }
}

TEST(EscposTicketLayout, SampleTicketByteForByte) {
    test::ScopedTimeZone zone{"<-03>3"};
    auto stream = build_escpos_ticket(normalised_sample());
    const std::string sep(32, '-');
    std::string expected =
        "\x1b@\x1b"
        "a\x01\x1b"
        "E\x01\x1d!\x11"
        "Almacen Pena\n"
        "\x1d!\x00\x1b"
        "E\x00"
        "Ticket de venta\n"
        "\n"
        "\x1b"
        "a\x00"s +
        sep + "\n" +
        "Fecha y hora: 05/03/2026\n"
        "20:07:09\n"
        "Cliente: mostrador\n"
        "Mesa 4\n" +
        sep + "\n" +
        "2 x Agua                $3000.00\n"
        "1,5 kg x Queso cremoso  $1500.00\n" +
        sep + "\n" +
        "\x1b"
        "E\x01"
        "Total                   $4500.00\n"
        "\x1b"
        "E\x00"s +
        sep + "\n" +
        "Efectivo: $5000.00\n"
        "\n"
        "\x1b"
        "a\x01"
        "Gracias por su compra\n"
        "\n\n\n\x1dV\x00"s;
    EXPECT_EQ(as_text(stream.bytes), expected);
    EXPECT_EQ(stream.line_width, 32u);
    for (auto byte : stream.bytes) {
        ASSERT_LT(byte, 0x80);
    }
}

TEST(EscposTicketLayout, OptionalBlocksAndUnwrappedHeading) {
    auto ticket = normalised_sample();
    ticket.payment_lines.clear();
    ticket.footer_lines.clear();
    ticket.business_name = "Kiosco\nNorte";
    ticket.title = std::string(60, 'T');
    ticket.paper_width_mm = 80;
    std::string text = as_text(build_escpos_ticket(ticket).bytes);
    EXPECT_EQ(text.substr(0, 11), std::string("\x1b@\x1b"
                                              "a\x01\x1b"
                                              "E\x01\x1d!\x11",
                                              11));
    EXPECT_NE(text.find("Kiosco\nNorte\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(60, 'T') + "\n"), std::string::npos);
    // After the totals straight to the closing feeds and the cut.
    std::string tail = std::string(
                           "\x1b"
                           "E\x00",
                           3) +
                       "\n\n\n\x1dV" + std::string(1, '\0');
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find(std::string(48, '-') + "\nEfectivo"), std::string::npos);
}

// Texts carrying printer commands (ESC p opens the cash drawer, GS V cuts, GS ! changes the
// size, ESC @ resets) print as plain characters: the stream is the one of the same ticket
// written with "?" (or a space, for white space) in their place.
TEST(EscposTicketLayout, ControlCharactersInTextsNeverReachThePrinterAsCommands) {
    test::ScopedTimeZone zone{"<-03>3"};
    const std::string drawer = "\x1bp\x00\x19\xfa"s;
    const std::string cut = "\x1dV\x00"s;
    const std::string size = "\x1d!\x11"s;
    // The same ticket, built from the given pieces.
    auto make = [](const std::string& a, const std::string& b, const std::string& c,
                   const std::string& blank) {
        auto ticket = normalised_sample();
        ticket.business_name = "Kiosco" + a;
        ticket.title = "Venta" + b + blank + "fin";  // the heading is never wrapped
        ticket.issued_at_iso = "ayer" + c;
        ticket.header_lines = {"Cliente" + c, "Mesa" + blank + "4"};
        ticket.items[0].name = "Agua" + a;
        ticket.items[1].quantity_label = "1,5" + b + " kg";
        ticket.totals[0].label = "Total" + c;
        ticket.payment_lines = {"Efectivo" + b};
        ticket.footer_lines = {"Gracias" + a + "\x7f"};
        return ticket;
    };
    auto dirty = make(drawer, cut, size + "\x1b@", "\t\r");
    auto clean = make("?p???", "?V?", "?!??@", "  ");
    clean.footer_lines[0] = "Gracias?p????";
    auto printed = as_text(build_escpos_ticket(dirty).bytes);
    EXPECT_EQ(printed, as_text(build_escpos_ticket(clean).bytes));
    // The ticket's own commands are all there are: one cut, one size change and its reset.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\x1d'), 3);
}

TEST(EscposTicketLayout, QuantityTextsInItemRows) {
    auto ticket = normalised_sample();
    ticket.paper_width_mm = 80;
    ticket.items = {{"Pan", 0.5, std::nullopt, 0, 10}, {"Yerba", 3, std::nullopt, 0, 10}};
    std::string text = as_text(build_escpos_ticket(ticket).bytes);
    EXPECT_NE(text.find("0.50 x Pan "), std::string::npos);
    EXPECT_NE(text.find("3 x Yerba "), std::string::npos);
}

}  // namespace
}  // namespace kestrova::printer
