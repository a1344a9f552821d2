/*
 * Pins the text rules applied between a decoded ticket and its printing: folding to ASCII,
 * trimming, money and quantity texts, and the normalisation that combines them with defaults.
 * normalize_ticket_request either returns a cleaned ticket or refuses with a message, and it logs
 * a warning when it replaces the paper width. Its tests start from the shared sample, change a few
 * fields and check the result and often the log. Dates depend on the process's time zone, so the
 * fixture sets one for the length of each test.
 */
#include "printer/text_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "log_capture.hpp"
#include "printer/date_text.hpp"
#include "ticket_fixtures.hpp"
#include "time_zone.hpp"

namespace kestrova::printer {
namespace {

using nlohmann::json;

struct FoldCase {
    const char* input;
    const char* folded;
};

class Folding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Folding, OneAsciiCharacterPerCodePoint) {
    EXPECT_EQ(fold_to_ascii(GetParam().input), GetParam().folded);
}

// Accented capitals in the mapped set fold to small letters, so "JOSÉ" gives "JOSe", while ASCII
// capitals stay as they are. Other characters give one question mark per code point, not per byte:
// the emoji takes four bytes in UTF-8 and yields a single mark.
INSTANTIATE_TEST_SUITE_P(
    Table, Folding,
    ::testing::Values(FoldCase{"ÁÉÍÓÚ áéíóú Üü Ññ Çç", "aeiou aeiou uu nn cc"},
                      FoldCase{"ABC xyz 123", "ABC xyz 123"}, FoldCase{"€ 5", "? 5"},
                      FoldCase{"Ã", "?"}, FoldCase{"ã", "?"}, FoldCase{"😀", "?"},
                      FoldCase{"Nº 15", "N? 15"}, FoldCase{"1ª", "1?"},
                      FoldCase{"Av. Córdoba 1234, 2º piso", "Av. Cordoba 1234, 2? piso"},
                      FoldCase{"Peña Ñandú", "Pena nandu"}, FoldCase{"JOSÉ", "JOSe"},
                      FoldCase{"São", "S?o"}, FoldCase{"àâäèêëìîïòôöùûü", "aaaeeeiiiooouuu"},
                      FoldCase{"ÅÆÐÕØÝÞßåæðõøýþÿ×÷", "??????????????????"},
                      // Controls pass through; a no-break space and a combining accent do not.
                      FoldCase{"a\tb\nc\x1b", "a\tb\nc\x1b"}, FoldCase{"a\u00a0b", "a?b"},
                      FoldCase{"e\u0301", "e?"}, FoldCase{"", ""}));

TEST(Trimming, UnicodeWhiteSpaceOnlyAtTheEnds) {
    // Only the ends are trimmed, so the two spaces inside the text stay.
    EXPECT_EQ(trim_text("\u3000\u00a0 \t Hola  mundo \u2028\u0085\r\n"), "Hola  mundo");
    EXPECT_EQ(trim_text(" \u200a\u202f\u205f\u1680\u2000\x0b\x0c"), "");
    // Zero-width space and BOM are not White_Space.
    EXPECT_EQ(trim_text("\u200bX\ufeff"), "\u200bX\ufeff");
    // The default stands in for an absent or blank text; otherwise the trimmed text is used.
    EXPECT_EQ(trimmed_or_default(std::optional<std::string>(), "Kestrova"), "Kestrova");
    EXPECT_EQ(trimmed_or_default(std::string("  "), ""), "");
    EXPECT_EQ(trimmed_or_default(std::string(" Kiosco "), "Kestrova"), "Kiosco");
}

TEST(Lines, TrimmedNonEmptyInOrder) {
    EXPECT_EQ(normalize_text_lines({"  Hola ", "", "   ", "Chau"}),
              (std::vector<std::string>{"Hola", "Chau"}));
}

TEST(MoneyAndQuantity, CorrectlyRoundedFromTheExactDouble) {
    EXPECT_EQ(money_text(1500), "$1500.00");
    // The minus sign goes after the currency sign, and thousands are not separated.
    EXPECT_EQ(money_text(-12.5), "$-12.50");
    EXPECT_EQ(money_text(0.125), "$0.12");  // exact tie: even digit
    EXPECT_EQ(money_text(0.375), "$0.38");  // exact tie: even digit
    EXPECT_EQ(money_text(1.005), "$1.00");  // 1.005 is stored just below the tie
    EXPECT_EQ(money_text(1234567.891), "$1234567.89");

    // Builds an item with zero prices, since these checks vary only the quantity and its label.
    auto q = [](double quantity, std::optional<std::string> label = std::nullopt) {
        return quantity_text(TicketLineItem{"x", quantity, std::move(label), 0, 0});
    };
    EXPECT_EQ(q(3), "3");
    EXPECT_EQ(q(0.5), "0.50");
    // The two sides of a whole number differ. 3.00005 is printed as whole, but 2.99995 is not, and
    // its two decimals round up to "3.00".
    EXPECT_EQ(q(3.00005), "3");
    EXPECT_EQ(q(2.99995), "3.00");
    EXPECT_EQ(q(2.5), "2.50");
    // A label that is not blank wins over the number and is trimmed; the blank one below falls
    // back to the number.
    EXPECT_EQ(q(1.5, " 1,5 kg "), "1,5 kg");
    EXPECT_EQ(q(4, "  "), "4");
}

class TicketNormalisation : public ::testing::Test {
  protected:
    // Decodes afresh on each call, so a test can change its ticket without affecting another.
    TicketPrintRequest sample() {
        return decode_ticket_print_request(json::parse(test::kSampleTicketJson)).value();
    }
    // In POSIX notation a positive offset lies west of Greenwich, so this zone is three hours
    // behind UTC and writes -03:00.
    test::ScopedTimeZone zone{"<-03>3"};
    test::LogCapture logs;
};

TEST_F(TicketNormalisation, CleansEveryField) {
    auto normal = normalize_ticket_request(sample());
    ASSERT_TRUE(normal.ok()) << normal.message();
    EXPECT_EQ(normal->ticket_id, "V-0001");
    EXPECT_EQ(normal->printer_name, std::optional<std::string>("Caja 1"));
    EXPECT_EQ(normal->paper_width_mm, 58);
    EXPECT_EQ(normal->file_name_category, "caja");
    EXPECT_EQ(normal->business_name, "Almacen Peña");
    EXPECT_EQ(normal->title, "Ticket de venta");
    // The sample's document title is empty, so it is composed from the cleaned business name and
    // title, not the padded originals.
    EXPECT_EQ(normal->document_title, "Almacen Peña - Ticket de venta");
    // 23:07:09 in UTC is 20:07:09 three hours behind, on the same day.
    EXPECT_EQ(normal->issued_at_iso, "2026-03-05T20:07:09-03:00");
    EXPECT_EQ(normal->header_lines, (std::vector<std::string>{"Cliente: mostrador", "Mesa 4"}));
    EXPECT_TRUE(logs.lines().empty());
}

// With several faults at once, the blank identifier wins. The second ticket shows that the width
// is handled before the items, because its warning is logged even though the ticket is then
// refused.
TEST_F(TicketNormalisation, RefusalsAndWhichWins) {
    auto blank_id = sample();
    blank_id.ticket_id = "   ";
    blank_id.items.clear();
    blank_id.paper_width_mm = 57;
    EXPECT_EQ(normalize_ticket_request(blank_id).message(), "El ticket no tiene ticketId.");
    EXPECT_TRUE(logs.lines().empty());  // refused before the width is looked at

    auto blank_items = sample();
    blank_items.paper_width_mm = 57;
    for (auto& item : blank_items.items) {
        // The no-break space counts as white space, so each name trims to nothing and no item is
        // left.
        item.name = " \u00a0";
    }
    EXPECT_EQ(normalize_ticket_request(blank_items).message(),
              "El ticket no tiene items para imprimir.");
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "WARN kestrova_desktop_lib::printer [Printer] Se recibio ancho de ticket no "
                  "soportado (57mm). Se usara 80mm."}));
}

TEST_F(TicketNormalisation, PaperWidthRule) {
    for (std::uint16_t width : {57, 59, 0, 65535}) {
        auto ticket = sample();
        // The fallback is 80 and not the nearest width: even 57 does not become 58.
        ticket.paper_width_mm = width;
        EXPECT_EQ(normalize_ticket_request(ticket)->paper_width_mm, 80);
    }
    for (std::uint16_t width : {58, 80}) {
        auto ticket = sample();
        ticket.paper_width_mm = width;
        EXPECT_EQ(normalize_ticket_request(ticket)->paper_width_mm, width);
    }
    // One warning for each width of the first loop and none for 58 and 80. Index 3 belongs to
    // 65535, the last one tried there.
    EXPECT_EQ(logs.lines().size(), 4u);
    EXPECT_EQ(logs.lines()[3],
              "WARN kestrova_desktop_lib::printer [Printer] Se recibio ancho de ticket no "
              "soportado (65535mm). Se usara 80mm.");
    EXPECT_EQ(supported_paper_width(std::nullopt), 80);
}

TEST_F(TicketNormalisation, CategoriesAndDefaults) {
    // Categories are trimmed and lower-cased before matching, and unmatched ones become "ventas".
    // Accents are not folded, so "CÁJA" does not match "caja".
    std::vector<std::pair<std::string, std::string>> categories = {
        {" CAJA ", "caja"},     {"Fiado", "fiado"}, {"custom", "custom"}, {"stock", "ventas"},
        {"metricas", "ventas"}, {"", "ventas"},     {"x", "ventas"},      {"CÁJA", "ventas"}};
    for (const auto& [given, expected] : categories) {
        auto ticket = sample();
        ticket.file_name_category = given;
        EXPECT_EQ(normalize_ticket_request(ticket)->file_name_category, expected) << given;
    }
    auto blank = sample();
    blank.business_name = "";
    blank.title = "  ";
    blank.document_title = "\t";
    blank.printer_name = " ";
    // Defaults are applied before the document title is composed, which is why it reads "Kestrova
    // - Ticket". A blank printer name becomes no printer.
    auto normal = normalize_ticket_request(blank);
    EXPECT_EQ(normal->business_name, "Kestrova");
    EXPECT_EQ(normal->title, "Ticket");
    EXPECT_EQ(normal->document_title, "Kestrova - Ticket");
    EXPECT_FALSE(normal->printer_name.has_value());
}

// The nameless item is dropped together with its subtotal of 9, and NaN or infinite numbers become
// 0.
TEST_F(TicketNormalisation, ItemsAndTotals) {
    auto ticket = sample();
    ticket.items = {{" Pan ", 1, std::string("  "), 100, 100},
                    {"  ", 1, std::nullopt, 9, 9},
                    {"Vino", 1, std::nullopt, 250.5, 250.5},
                    {"Roto", std::nan(""), std::nullopt, -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()}};
    ticket.totals = {{" ", 5}};
    auto normal = normalize_ticket_request(ticket);
    ASSERT_TRUE(normal.ok());
    ASSERT_EQ(normal->items.size(), 3u);
    EXPECT_EQ(normal->items[0].name, "Pan");
    EXPECT_FALSE(normal->items[0].quantity_label.has_value());
    EXPECT_EQ(normal->items[2].quantity, 0.0);
    EXPECT_EQ(normal->items[2].unit_price, 0.0);
    EXPECT_EQ(normal->items[2].subtotal, 0.0);
    ASSERT_EQ(normal->totals.size(), 1u);
    EXPECT_EQ(normal->totals[0].label, "Total");
    // The only total has a blank label and is dropped with its 5, so one is computed from the kept
    // items: 100 + 250.5 + 0 = 350.5.
    EXPECT_EQ(normal->totals[0].amount, 350.5);

    // One labelled total is enough to prevent the computed one, so the NaN becomes 0 here and not
    // 350.5.
    ticket.totals = {{" Total ", std::nan("")}, {"Vuelto", 20}};
    normal = normalize_ticket_request(ticket);
    EXPECT_EQ(normal->totals.size(), 2u);
    EXPECT_EQ(normal->totals[0].label, "Total");
    EXPECT_EQ(normal->totals[0].amount, 0.0);
}

TEST_F(TicketNormalisation, IssueDate) {
    auto with_date = [&](std::string date) {
        auto ticket = sample();
        ticket.issued_at_iso = std::move(date);
        return normalize_ticket_request(ticket)->issued_at_iso;
    };
    // The instant is moved to local time, and the trailing zeros of the fraction are dropped.
    EXPECT_EQ(with_date("2026-03-05T23:07:09.500Z"), "2026-03-05T20:07:09.5-03:00");
    EXPECT_EQ(with_date(" ayer "), "ayer");
    // Unreadable texts are kept as received, never replaced by the present moment.
    EXPECT_EQ(with_date("2026-02-30T10:00:00Z"), "2026-02-30T10:00:00Z");
    // Moving a date near the start of year 0 behind UTC leaves the writable years: kept.
    EXPECT_EQ(with_date("0000-01-01T00:00:00Z"), "0000-01-01T00:00:00Z");
    // An empty date takes the present moment, which no fixed text can match, so the result is
    // parsed and only its offset checked.
    auto now = with_date("");
    auto parsed = parse_rfc3339(now);
    ASSERT_TRUE(parsed.has_value()) << now;
    EXPECT_EQ(parsed->offset_seconds, -3 * 3600);
    EXPECT_NE(now.find("-03:00"), std::string::npos);

    // Overrides the fixture's zone for the rest of this test. It is destroyed first and puts that
    // zone back, after which the fixture restores the original. A zero offset is written as Z, not
    // +00:00.
    test::ScopedTimeZone utc{"UTC0"};
    EXPECT_EQ(with_date("2026-03-05T23:07:09.500Z"), "2026-03-05T23:07:09.5Z");
    EXPECT_EQ(with_date("").back(), 'Z');
}

}  // namespace
}  // namespace kestrova::printer
