/*
 * Tests the ticket PDF writer by rendering small tickets and comparing exact coordinates, fonts
 * and strings in the bytes produced. Most layout tests start from one shared sample ticket, change
 * a few fields, render it, pass the bytes through a structure check and then parse the page's
 * content stream into text operations in drawing order. Row and wrapping rules are also tested
 * directly, without a PDF. Coordinates are compared as two-decimal strings in points from the
 * bottom left corner, so a small change to a margin, leading or character width fails several
 * tests. The last test hands a fuller ticket to external PDF tools.
 */
#include "ticket_pdf/ticket_pdf_writer.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "pdf_checks.hpp"

namespace kestrova {
namespace {

using testing::check_pdf_structure;

// The smallest ticket the tests use: no header, payment or footer lines, so a test adds just the
// block it studies. The date is deliberately not an ISO time, and it is expected on the page
// unchanged.
printer::TicketPrintRequest one_item_ticket(std::uint16_t paper_width_mm = 80) {
    printer::TicketPrintRequest ticket;
    ticket.ticket_id = "T-1";
    ticket.paper_width_mm = paper_width_mm;
    ticket.file_name_category = "ventas";
    ticket.document_title = "Kiosco - Ticket";
    ticket.business_name = "Kiosco";
    ticket.title = "Ticket";
    ticket.issued_at_iso = "ayer";
    ticket.items.push_back(printer::TicketLineItem{"Agua", 2, std::nullopt, 1500, 3000});
    ticket.totals.push_back(printer::TicketSummaryLine{"Total", 3000});
    return ticket;
}

// The content stream's text operators: font, size, x, y and the literal as written.
struct TextOp {
    std::string font, size, x, y, text;
};

// Parses the stream strictly: each match must start where the previous one ended and the last must
// reach the end, so any other operator or stray byte fails the test. The text keeps its PDF
// escapes, so a parenthesis would still have its backslash.
std::vector<TextOp> text_ops(const std::string& content) {
    std::vector<TextOp> ops;
    std::regex op(
        R"(BT /(F[12]) ([0-9.]+) Tf 1 0 0 1 (-?[0-9]+\.[0-9]{2}) (-?[0-9]+\.[0-9]{2}) Tm \(((?:[^\\()]|\\.)*)\) Tj ET\n)");
    std::size_t consumed = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), op);
         it != std::sregex_iterator(); ++it) {
        // EXPECT rather than ASSERT, because the fatal form can only be used in functions
        // returning void.
        EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "only text operators";
        consumed = it->position() + it->length();
        ops.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4], (*it)[5]});
    }
    EXPECT_EQ(consumed, content.size());
    return ops;
}

std::string content_of(const TicketPdf& pdf) {
    auto structure = check_pdf_structure(pdf.bytes);
    EXPECT_EQ(structure.objects.size(), 6u);
    EXPECT_EQ(structure.streams.size(), 1u);
    // The failed count above does not stop the function, so this guard keeps front() off an empty
    // vector.
    return structure.streams.empty() ? std::string() : structure.streams.front();
}

TEST(TicketPdfWriter, OneItemTicketIsSeventyMillimetresTallAndCentred) {
    TicketPdf pdf = render_ticket_pdf(one_item_ticket());
    // The content needs 89.5 points plus 47.5 of margins and closing line, 137 in all or about 48
    // mm, so 70 mm here is the minimum height and not the content's own.
    EXPECT_EQ(pdf.page_height_mm, 70.0f);

    auto structure = check_pdf_structure(pdf.bytes);
    // Stops here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(structure.objects.size(), 6u);
    // One more than the six objects, because a PDF's size entry also counts the reserved object 0.
    EXPECT_EQ(structure.size_entry, 7u);
    EXPECT_EQ(structure.object_offsets.front(), 15u);
    EXPECT_EQ(structure.objects[0], "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(structure.objects[1], "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    EXPECT_EQ(structure.objects[2],
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 226.77 198.43] /Resources << /Font << "
              "/F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>");
    EXPECT_EQ(structure.objects[3], "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    EXPECT_EQ(structure.objects[4], "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>");

    auto ops = text_ops(structure.streams.at(0));
    // Name, title, three separators, date, item, total and the closing line make nine.
    ASSERT_EQ(ops.size(), 9u);  // the spacer draws nothing
    // Business name: 6 characters at 10.5 pt, centred; first baseline at H - 14 - 13.5.
    EXPECT_EQ(ops[0].font, "F2");
    EXPECT_EQ(ops[0].size, "10.5");
    EXPECT_EQ(ops[0].y, "170.93");
    EXPECT_EQ(ops[0].x, "93.86");  // (226.77167 - 39.06) / 2
    EXPECT_EQ(ops[1].text, "Ticket");
    EXPECT_EQ(ops[1].size, "9.5");
    EXPECT_EQ(ops[1].y, "158.93");
    // A character is 0.62 of the font size wide (39.06 / 6 / 10.5), so 4.96 points at size 8, and
    // 204.09 / 4.96 leaves room for 41 dashes.
    EXPECT_EQ(ops[2].text, std::string(41, '-'));
    EXPECT_EQ(ops[2].size, "8");
    EXPECT_EQ(ops[2].x, "11.34");
    EXPECT_EQ(ops[2].y, "145.43");  // spacer's 4 points and the separator's 9.5
    EXPECT_EQ(ops[3].text, "Fecha y hora: ayer");
    // 8 + 22 + 8 characters fill the 38 columns of an 80 mm row, which puts the amount flush
    // right.
    EXPECT_EQ(ops[5].text, "2 x Agua" + std::string(22, ' ') + "$3000.00");
    EXPECT_EQ(ops[7].font, "F2");
    EXPECT_EQ(ops[8].font, "F1");
    EXPECT_EQ(ops[8].size, "6.5");
    EXPECT_EQ(ops[8].x, "11.34");
    EXPECT_EQ(ops[8].y, "7.00");
    EXPECT_EQ(ops[8].text, "kestrova.app");
}

TEST(TicketPdfWriter, PageGrowsWithContentAndBaselinesFollowTheLeadings) {
    printer::TicketPrintRequest ticket = one_item_ticket();
    for (int i = 0; i < 20; ++i) {
        ticket.items.push_back(
            printer::TicketLineItem{"Item " + std::to_string(i), 1, std::nullopt, 10, 10});
    }
    ticket.payment_lines = {"Efectivo"};
    ticket.footer_lines = {"Gracias"};
    TicketPdf pdf = render_ticket_pdf(ticket);
    // 89.5 of the one-item ticket, 20 more rows, the payment block, the footer block.
    const float total = 89.5f + 20 * 10.5f + 9.5f + 10.5f + 4.0f + 10.5f + 47.5f;
    EXPECT_FLOAT_EQ(pdf.page_height_mm, total / 2.8346457f);
    auto ops = text_ops(content_of(pdf));
    // The closing line is drawn last, so the footer text is the operation before it.
    const TextOp& footer = ops[ops.size() - 2];
    EXPECT_EQ(footer.text, "Gracias");
    EXPECT_NE(footer.x, "11.34") << "footer lines are centred";
    // The last body line sits 19.5 + 28 - 14 above the bottom edge... measured from the top:
    // the pen walks down every leading, so the footer's baseline is 47.5 - 14 = 33.5.
    EXPECT_EQ(footer.y, "33.50");
}

TEST(TicketPdfWriter, CentredTextKeepsInsideOrEndsAtTheRightLimit) {
    printer::TicketPrintRequest ticket = one_item_ticket();
    ticket.business_name = std::string(20, 'N');
    auto ops = text_ops(content_of(render_ticket_pdf(ticket)));
    // 20 characters of 6.51 points make 130.2, and (226.77 - 130.2) / 2 = 48.29.
    EXPECT_EQ(ops[0].x, "48.29");

    // Too wide to centre inside the margins, the name is neither wrapped nor shrunk: it ends at
    // the right margin and starts off the page.
    ticket.business_name = std::string(60, 'W');  // 390.6 points at 10.5
    ops = text_ops(content_of(render_ticket_pdf(ticket)));
    EXPECT_EQ(ops[0].x, "-175.17");  // 215.43 - 390.6
}

TEST(TicketPdfWriter, TwoColumnRowsOnBothPaperWidths) {
    EXPECT_EQ(two_column_line("2 x Cafe con leche", "$1500.00", 204.0945f),
              std::vector<std::string>{"2 x Cafe con leche" + std::string(12, ' ') + "$1500.00"});
    // The narrow row has 26 columns. The amount and one space take 9, leaving 17 for an
    // 18-character label, so it wraps and the amount goes on its last line: 5 + 13 + 8 = 26.
    EXPECT_EQ(
        two_column_line("2 x Cafe con leche", "$1500.00", 141.73228f),
        (std::vector<std::string>{"2 x Cafe con", "leche" + std::string(13, ' ') + "$1500.00"}));
    // A label that wraps to nothing leaves the amount alone.
    EXPECT_EQ(two_column_line("   ", "$5.00", 204.0945f), std::vector<std::string>{"$5.00"});
    // An amount wider than the row leaves the label one character a line, and still gets one
    // space before it.
    auto squeezed = two_column_line("Total", std::string(40, '9'), 204.0945f);
    ASSERT_EQ(squeezed.size(), 5u);
    EXPECT_EQ(squeezed.front(), "T");
    EXPECT_EQ(squeezed.back(), "l " + std::string(40, '9'));
}

TEST(TicketPdfWriter, WrappingCutsLongWordsAndStartsTheNextWordOnANewLine) {
    const std::string word(60, 'x');
    auto narrow = wrap_ticket_text(word + " fin", 141.73228f);
    // 60 letters split as 26 + 26 + 8. "fin" would fit after the last 8, yet it starts its own
    // line.
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[0].size(), 26u);
    EXPECT_EQ(narrow[1].size(), 26u);
    EXPECT_EQ(narrow[2].size(), 8u);
    EXPECT_EQ(narrow[3], "fin");
    auto wide = wrap_ticket_text(word, 204.0945f);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].size(), 38u);
    EXPECT_EQ(wide[1].size(), 22u);

    EXPECT_TRUE(wrap_ticket_text(" \n\t ", 100.0f).empty());
    // The date part is 24 characters and the whole text 33, so it breaks at 26 columns but fits in
    // 38.
    EXPECT_EQ(wrap_ticket_text("Fecha y hora: 05/03/2026 20:07:09", 141.73228f),
              (std::vector<std::string>{"Fecha y hora: 05/03/2026", "20:07:09"}));
    EXPECT_EQ(wrap_ticket_text("Fecha y hora: 05/03/2026 20:07:09", 204.0945f).size(), 1u);
    // Folding happens before splitting: a no-break space joins its words.
    EXPECT_EQ(wrap_ticket_text("a\xC2\xA0"
                               "b c",
                               204.0945f),
              std::vector<std::string>{"a?b c"});
}

TEST(TicketPdfWriter, QuantityLabelsParenthesesAndSeparatorsOn58mm) {
    printer::TicketPrintRequest ticket = one_item_ticket(58);
    // A quantity label replaces the number in the row. Without one, a fraction prints with two
    // decimals, 0.50, where a whole quantity prints plain, as in "2 x Agua".
    ticket.items = {printer::TicketLineItem{"Pan (x2)", 1, std::string("1/2 kg"), 10, 10},
                    printer::TicketLineItem{"Barra \\ 1", 0.5, std::nullopt, 10, 5}};
    TicketPdf pdf = render_ticket_pdf(ticket);
    auto structure = check_pdf_structure(pdf.bytes);
    EXPECT_NE(structure.objects[2].find("/MediaBox [0 0 164.41 198.43]"), std::string::npos);
    const std::string& content = structure.streams.at(0);
    // 141.73 / 4.96 gives 28 dashes on the narrow paper.
    EXPECT_NE(content.find("(" + std::string(28, '-') + ")"), std::string::npos);
    // The search runs on raw stream bytes, where parentheses and backslashes inside a string carry
    // a backslash; the C++ literal doubles each one again.
    EXPECT_NE(content.find("(1/2 kg x Pan \\(x2\\)"), std::string::npos);
    EXPECT_NE(content.find("(0.50 x Barra \\\\ 1"), std::string::npos);
}

TEST(TicketPdfWriter, NoPaymentOrFooterLinesMeansNoBlocks) {
    auto plain = text_ops(content_of(render_ticket_pdf(one_item_ticket())));
    size_t separators = 0;
    // Adds one for each line made only of the 41 dashes of 80 mm paper.
    for (const auto& op : plain) separators += op.text == std::string(41, '-');
    EXPECT_EQ(separators, 3u);

    printer::TicketPrintRequest ticket = one_item_ticket();
    ticket.payment_lines = {"Pago: efectivo"};
    auto with_payment = text_ops(content_of(render_ticket_pdf(ticket)));
    separators = 0;
    for (const auto& op : with_payment) separators += op.text == std::string(41, '-');
    // The payment block brings a separator of its own; the other three stay.
    EXPECT_EQ(separators, 4u);
}

TEST(TicketPdfWriter, TheToolsReadTheFileAndItLooksLikeAReceipt) {
    printer::TicketPrintRequest ticket = one_item_ticket();
    // Accented letters are expected as plain ASCII in the extracted text below.
    ticket.business_name = "Almacén Ñandú";
    ticket.title = "Ticket de venta";
    ticket.issued_at_iso = "2026-03-05T23:07:09Z";
    ticket.header_lines = {"Cliente: mostrador", "Caja 1"};
    ticket.items = {printer::TicketLineItem{"Cafe con leche", 2, std::nullopt, 750, 1500},
                    printer::TicketLineItem{"Medialuna", 3, std::nullopt, 400, 1200},
                    printer::TicketLineItem{"Queso", 0.25, std::string("250 g"), 8000, 2000}};
    ticket.totals = {printer::TicketSummaryLine{"Subtotal", 4700},
                     printer::TicketSummaryLine{"Total", 4700}};
    ticket.payment_lines = {"Efectivo: $5000.00", "Vuelto: $300.00"};
    ticket.footer_lines = {"Gracias por su compra"};
    TicketPdf pdf = render_ticket_pdf(ticket);
    check_pdf_structure(pdf.bytes);

    auto folder = testing::fresh_test_folder("ticket_pdf_writer");
    auto file = folder / "receipt.pdf";
    testing::write_bytes(file, pdf.bytes);
    testing::expect_qpdf_clean(file);
    const std::string text = testing::pdf_text(file);
    // Labels and amounts are looked up separately, so the spacing between the two columns is not
    // tested here.
    for (const char* line : {"Almacen nandu", "Ticket de venta", "Cliente: mostrador",
                             "2 x Cafe con leche", "$1500.00", "250 g x Queso", "Total", "$4700.00",
                             "Vuelto: $300.00", "Gracias por su compra", "kestrova.app"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(testing::pdf_page_count(file), 1);
    testing::render_first_page(file, folder / "receipt", 144);
}

}  // namespace
}  // namespace kestrova
