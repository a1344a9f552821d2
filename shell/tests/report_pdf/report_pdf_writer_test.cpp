/*
 * Checks the report writer by reading back the PDF it produces. check_pdf_structure splits the
 * bytes into objects and page streams, and page_ops turns a stream into a list of texts and rules
 * that tests compare by position. The expected heights come from a cursor that starts 39.685
 * points below the page top and moves down by fixed steps, with 63.685 as the lowest point for
 * body content. Further tests call the wrapping and text-block helpers directly, and the last one
 * passes saved files to PDF tools.
 */
#include "report_pdf/report_pdf_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>

#include "../ticket_pdf/pdf_checks.hpp"

namespace kestrova {
namespace {

using printer::ReportKeyValue;
using printer::ReportPdfRequest;
using printer::ReportPdfTable;
using testing::check_pdf_structure;

// One operator line of a page: a text or a rule.
struct Op {
    bool rule = false;
    std::string font, size;
    float x = 0, y = 0;
    std::string text;  // as written, escapes included
    std::string line;
};

// Reads a page strictly: an operator line must match one of the two patterns in full, two decimals
// per coordinate included, or the test fails. A change to the writer's number format or spacing
// shows up here first.
std::vector<Op> page_ops(const std::string& content) {
    // The text group takes a backslash together with the character after it, so an escaped
    // parenthesis does not end the string early.
    static const std::regex text_op(
        R"(BT /(F[12]) ([0-9.]+) Tf 1 0 0 1 (-?[0-9]+\.[0-9]{2}) (-?[0-9]+\.[0-9]{2}) Tm \(((?:[^\\()]|\\.)*)\) Tj ET)");
    static const std::regex rule_op(
        R"((-?[0-9]+\.[0-9]{2}) (-?[0-9]+\.[0-9]{2}) m (-?[0-9]+\.[0-9]{2}) (-?[0-9]+\.[0-9]{2}) l S)");
    std::vector<Op> ops;
    EXPECT_TRUE(content.empty() || content.back() == '\n');
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        Op op;
        op.line = line;
        if (std::regex_match(line, m, text_op)) {
            op.font = m[1];
            op.size = m[2];
            op.x = std::stof(m[3]);
            op.y = std::stof(m[4]);
            op.text = m[5];
        } else if (std::regex_match(line, m, rule_op)) {
            op.rule = true;
            op.x = std::stof(m[1]);
            op.y = std::stof(m[2]);
            // Equal start and end heights mean that the rule is horizontal.
            EXPECT_EQ(m[2], m[4]) << line;
        } else {
            ADD_FAILURE() << "unexpected operator line: " << line;
        }
        // An unrecognised line is kept too, so positions in the list still match the lines of the
        // stream.
        ops.push_back(op);
    }
    return ops;
}

std::vector<std::vector<Op>> pages_of(const ReportPdf& pdf) {
    auto structure = check_pdf_structure(pdf.bytes);
    // Four objects are shared by the document and each page adds two, itself and its content. One
    // page gives 6 objects and ten give 24. The size entry is one higher because the
    // cross-reference table also counts object 0.
    EXPECT_EQ(structure.objects.size(), 4 + 2 * pdf.page_count);
    EXPECT_EQ(structure.size_entry, 5 + 2 * pdf.page_count);
    std::vector<std::vector<Op>> pages;
    for (const auto& stream : structure.streams) pages.push_back(page_ops(stream));
    EXPECT_EQ(pages.size(), pdf.page_count);
    return pages;
}

// The texts are already in normalized form, because the writer is called here without the
// normalization step.
ReportPdfRequest minimal_report() {
    ReportPdfRequest report;
    report.report_type = "report";
    report.file_name_category = "reporte";
    report.title = "Reporte";
    report.generated_at_iso = "2026-03-05T20:07:09-03:00";
    return report;
}

// Names the row type outright: a braced pair of string literals can also match the std::string
// constructor that takes two iterators.
std::vector<std::string> cells(std::initializer_list<std::string> texts) { return texts; }

TEST(ReportPdfWriter, SmallestReportIsOnePageWithTitleDateAndFooter) {
    ReportPdf pdf = render_report_pdf(minimal_report());
    ASSERT_EQ(pdf.page_count, 1u);
    auto structure = check_pdf_structure(pdf.bytes);
    ASSERT_EQ(structure.objects.size(), 6u);
    EXPECT_EQ(structure.size_entry, 7u);
    EXPECT_EQ(structure.objects[1], "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
    EXPECT_EQ(structure.objects[2], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    EXPECT_EQ(structure.objects[3], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    EXPECT_EQ(structure.objects[4],
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << "
              "/F1 3 0 R /F2 4 0 R >> >> /Contents 6 0 R >>");
    auto ops = page_ops(structure.streams.at(0));
    ASSERT_EQ(ops.size(), 4u);
    // The baseline is the top, 802.20, less the title's line of 23. The next text follows a gap of
    // 4 and a line of 12, which gives 763.20.
    EXPECT_EQ(ops[0].line, "BT /F2 18 Tf 1 0 0 1 39.69 779.20 Tm (Reporte) Tj ET");
    // The prefix stops after "(Gen", so the position is checked but the date text is not.
    EXPECT_EQ(ops[1].line.substr(0, 42), "BT /F1 9.5 Tf 1 0 0 1 39.69 763.20 Tm (Gen");
    EXPECT_EQ(ops[2].line, "BT /F1 7 Tf 1 0 0 1 39.69 19.84 Tm (kestrova.app) Tj ET");
    // The page number is right-aligned by estimated width. At 0.54 of the font size per character,
    // 8 characters at 7 points take 30.24, and 555.59 less 30.24 is 525.35.
    EXPECT_EQ(ops[3].line, "BT /F1 7 Tf 1 0 0 1 525.35 19.84 Tm (Pagina 1) Tj ET");
}

TEST(ReportPdfWriter, SectionsKeyValuesAndEscapes) {
    ReportPdfRequest report = minimal_report();
    report.metadata = {ReportKeyValue{"Sucursal", "Peña (centro)"}};
    report.summary_cards = {ReportKeyValue{"Total", "$ 1.500,00"}};
    report.notes = {"Con barra \\ invertida"};
    report.warnings = {"Stock bajo"};
    auto pages = pages_of(render_report_pdf(report));
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> lines;
    for (const auto& op : pages[0]) lines.push_back(op.text + " @" + op.font + "/" + op.size);
    // The date line is compared with itself, which keeps the test independent of how the date is
    // written. In the others, ñ becomes n, while parentheses and backslashes gain a backslash.
    const std::vector<std::string> expected = {"Reporte @F2/18",
                                               lines.at(1),  // Generado: (local date text)
                                               "Sucursal: Pena \\(centro\\) @F1/9.5",
                                               "Resumen @F2/12",
                                               "Total: $ 1.500,00 @F1/9.5",
                                               "Notas @F2/12",
                                               "- Con barra \\\\ invertida @F1/9.5",
                                               "Advertencias @F2/12",
                                               "- Stock bajo @F1/9.5",
                                               "kestrova.app @F1/7",
                                               "Pagina 1 @F1/7"};
    EXPECT_EQ(lines, expected);
    // Gaps of 4 before the metadata and 8 before each section.
    EXPECT_FLOAT_EQ(pages[0][1].y - pages[0][2].y, 16.0f);
    // The metadata step is 4 plus a line of 12; this one is 8 plus a heading of 16.
    EXPECT_FLOAT_EQ(pages[0][2].y - pages[0][3].y, 24.0f);
}

TEST(ReportPdfWriter, TableHeaderRuleRowsAndColumnPositions) {
    ReportPdfRequest report = minimal_report();
    report.tables = {ReportPdfTable{"Ventas",
                                    {"Producto", "Cantidad"},
                                    {cells({"Agua", "2"}), cells({"Pan", "1", "extra"}), {}}}};
    auto pages = pages_of(render_report_pdf(report));
    ASSERT_EQ(pages.size(), 1u);
    const auto& ops = pages[0];
    // Title, Generado, table title, two header cells, the rule, 2 + 3 cells, footer.
    ASSERT_EQ(ops.size(), 2u + 1 + 2 + 1 + 5 + 2);
    const Op& title = ops[2];
    EXPECT_EQ(title.text, "Ventas");
    // A table starts after a gap of 10, and its title takes a line of 16.
    EXPECT_FLOAT_EQ(title.y, 763.20f - 10 - 16);
    const Op& header = ops[3];
    EXPECT_EQ(header.font, "F2");
    EXPECT_EQ(header.size, "8");
    // A row's first baseline lies 11 below its top, and a row of one line is 13 high, that is 11
    // per line plus 2.
    EXPECT_FLOAT_EQ(header.y, title.y - 11);
    // The digits of y are copied from the line itself, so this compares font, size and x. Two
    // columns share 515.91 less one gap of 6, so each is 254.95 wide and the second starts at
    // 39.685 + 254.95 + 6 = 300.64.
    EXPECT_EQ(ops[4].line.substr(0, 31), "BT /F2 8 Tf 1 0 0 1 300.64 " + ops[4].line.substr(27, 4));
    const Op& rule = ops[5];
    ASSERT_TRUE(rule.rule);
    EXPECT_EQ(rule.line, "39.69 " + ops[5].line.substr(6, 6) + " m 555.59 " +
                             ops[5].line.substr(6, 6) + " l S");
    EXPECT_NEAR(rule.y, title.y - 13 - 2, 0.011);  // header row 13 high, rule 2 below
    EXPECT_EQ(ops[6].text, "Agua");
    // Below the title come the header row of 13, the 8 reserved for the rule and the 11 down to
    // the first baseline.
    EXPECT_NEAR(ops[6].y, title.y - 13 - 8 - 11, 0.011);
    EXPECT_EQ(ops[8].text, "Pan");
    EXPECT_NEAR(ops[8].y, ops[6].y - 13, 0.011);
    EXPECT_EQ(ops[10].text, "extra");  // a third cell under two columns goes further right
    // The header fixes the column width, so the surplus cell lands at about 561.59, beyond the
    // right margin at 555.59, and is neither dropped nor wrapped.
    EXPECT_NEAR(ops[10].x, 39.685f + 2 * (254.95f + 6), 0.02);
}

TEST(ReportPdfWriter, TableWithoutRowsAndManyColumns) {
    ReportPdfRequest report = minimal_report();
    std::vector<std::string> columns;
    for (int i = 0; i < 20; ++i) columns.push_back("C" + std::to_string(i));
    report.tables = {ReportPdfTable{"", {"Vacio"}, {}}, ReportPdfTable{"", columns, {}}};
    auto pages = pages_of(render_report_pdf(report));
    ASSERT_EQ(pages.size(), 1u);
    std::vector<const Op*> header_cells;
    int empty_notes = 0;
    for (const auto& op : pages[0]) {
        if (op.text == "Sin datos para mostrar.") ++empty_notes;
        if (op.font == "F2" && op.text.rfind("C", 0) == 0) header_cells.push_back(&op);
    }
    EXPECT_EQ(empty_notes, 2);
    ASSERT_EQ(header_cells.size(), 20u);
    // Sharing the body among 20 columns would leave about 20.1 points each. The step of 30 shows a
    // floor of 24 for the width, plus the gap of 6, and lets the last columns run off the page.
    EXPECT_NEAR(header_cells[19]->x - header_cells[18]->x, 30.0f, 0.011);
    EXPECT_NEAR(header_cells[19]->x, 39.685f + 19 * 30, 0.011);  // past the right edge
}

// Rows of three lines each, tagged so that a row's lines can be found on its page: a column of
// 254.95 points holds 59 characters at 8 pt, and every line here is a 5-character tag and 52
// filler characters.
ReportPdfRequest long_table_report(int rows) {
    ReportPdfRequest report = minimal_report();
    ReportPdfTable table{"Movimientos", {"Detalle", "Importe"}, {}};
    for (int i = 0; i < rows; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "r%03d", i);
        std::string detail;
        // Tag, space and filler make 58 characters, and the next tag would need 6 more than the 59
        // allowed. So every tag opens a new line and a row comes out three lines high.
        for (char line : {'a', 'b', 'c'}) {
            detail += std::string(tag) + line + " " + std::string(52, 'x') + " ";
        }
        table.rows.push_back({detail, "$" + std::to_string(i)});
    }
    report.tables.push_back(table);
    return report;
}

TEST(ReportPdfWriter, RowsAreNeverSplitAndEveryPageHasItsFooter) {
    for (int rows : {10, 30, 200}) {
        ReportPdf pdf = render_report_pdf(long_table_report(rows));
        auto pages = pages_of(pdf);
        std::map<std::string, std::size_t> page_of_line;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const auto& ops = pages[p];
            ASSERT_GE(ops.size(), 2u);
            EXPECT_EQ(ops[ops.size() - 2].text, "kestrova.app");
            EXPECT_EQ(ops.back().text, "Pagina " + std::to_string(p + 1));
            // The last two operators are the footer, which lies below the body limit on purpose
            // and is left out.
            for (std::size_t i = 0; i + 2 < ops.size(); ++i) {
                EXPECT_GE(ops[i].y, 63.685f - 0.01f) << "above the bottom limit";
                const std::string& text = ops[i].text;
                if (text.size() > 1 && text[0] == 'r' && std::isdigit(text[1])) {
                    // The key is the tag with its line letter, such as r007b, and the value is the
                    // page it was drawn on.
                    page_of_line[text.substr(0, text.find(' '))] = p;
                }
            }
        }
        for (int i = 0; i < rows; ++i) {
            char tag_text[16];
            std::snprintf(tag_text, sizeof tag_text, "r%03d", i);
            const std::string tag = tag_text;
            // Asserted before the lookups below, since operator[] would insert a missing key with
            // page 0.
            ASSERT_TRUE(page_of_line.count(tag + "a") && page_of_line.count(tag + "c")) << tag;
            EXPECT_EQ(page_of_line[tag + "a"], page_of_line[tag + "c"]) << tag;
            EXPECT_EQ(page_of_line[tag + "a"], page_of_line[tag + "b"]) << tag;
        }
        // Rows of 35 points: 18 fit under the title and the table header, then 21 a page.
        EXPECT_EQ(pdf.page_count, rows == 10 ? 1u : rows == 30 ? 2u : 10u);
    }
}

TEST(ReportPdfWriter, TenPagesNumberTheirObjects) {
    ReportPdf pdf = render_report_pdf(long_table_report(200));
    ASSERT_EQ(pdf.page_count, 10u);
    auto structure = check_pdf_structure(pdf.bytes);
    EXPECT_EQ(structure.size_entry, 25u);
    // Page n is object 3 + 2n, so the kids step by two from 5 to 23, and each content stream
    // follows its page.
    EXPECT_EQ(structure.objects[1],
              "<< /Type /Pages /Kids [5 0 R 7 0 R 9 0 R 11 0 R 13 0 R 15 0 R 17 0 R 19 0 R 21 0 R "
              "23 0 R] /Count 10 >>");
    // The list counts from zero, so index 22 is object 23, the tenth page.
    EXPECT_NE(structure.objects[22].find("/Contents 24 0 R"), std::string::npos);
    EXPECT_NE(structure.streams[9].find("BT /F1 7 Tf 1 0 0 1 521.57 19.84 Tm (Pagina 10) Tj ET"),
              std::string::npos);
}

TEST(ReportPdfWriter, RuleMovesToTheNextPageWithItsHeaderLeftBehind) {
    // Fill the first page with notes until the header row ends just above the bottom limit.
    ReportPdfRequest report = minimal_report();
    // After title (23), gap 4, Generado (12), gap 8, heading (16): 802.20 - 63 = 739.20.
    // 55 notes of 12 bring it to 79.20; gap 10 to 69.20; the header row (13) to 56.20 would
    // cross the limit, so take 54 notes: 91.20, 81.20, header to 68.20, rule needs 8 -> 60.20.
    for (int i = 0; i < 54; ++i) report.notes.push_back("nota " + std::to_string(i));
    report.tables = {ReportPdfTable{"", {"A", "B"}, {cells({"uno", "dos"})}}};
    auto pages = pages_of(render_report_pdf(report));
    // The header ends at 68.20 and leaves 4.5 points above the limit, less than the 8 the rule
    // asks for. One note more or fewer would move the break elsewhere.
    ASSERT_EQ(pages.size(), 2u);
    const auto& first = pages[0];
    // Third from the end, because the two footer texts close the page.
    EXPECT_EQ(first[first.size() - 3].text, "B") << "the header row ends the first page";
    const auto& second = pages[1];
    ASSERT_TRUE(second[0].rule);
    // The rule lies 2 below the top of the new page, and the row follows without a repeated
    // header.
    EXPECT_EQ(second[0].line, "39.69 800.20 m 555.59 800.20 l S");
    EXPECT_EQ(second[1].text, "uno");
    EXPECT_NEAR(second[1].y, 802.2047f - 8 - 11, 0.011);
}

TEST(ReportPdfWriter, AHugeRowTakesAFreshPageAndTheNextRowAnother) {
    ReportPdfRequest report = minimal_report();
    std::string tall;
    // Each word of 100 fits the 119 characters of a single column but two do not, so the row has
    // 70 lines and is 772 points high, more than the 738.5 a page offers.
    for (int i = 0; i < 70; ++i) tall += std::string(100, 'x') + " ";  // 70 lines at one column
    report.tables = {
        ReportPdfTable{"", {"Detalle"}, {cells({"antes"}), cells({tall}), cells({"despues"})}}};
    ReportPdf pdf = render_report_pdf(report);
    auto pages = pages_of(pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0][pages[0].size() - 3].text, "antes");
    EXPECT_NEAR(pages[1][0].y, 802.2047f - 11, 0.011);
    // A row that fits no page is drawn whole from the top of a fresh one. Its last baseline is
    // near 32.2, below the limit of 63.685 yet above the footer at 19.84.
    EXPECT_NEAR(pages[1][pages[1].size() - 3].y, 802.2047f - 11 - 69 * 11, 0.011)
        << "runs below the bottom limit";
    EXPECT_EQ(pages[2][0].text, "despues");
}

TEST(ReportPdfWriter, WrappingByTheHelveticaEstimate) {
    // The expected counts fit 0.54 of the font size per character, rounded down: 515.9056 / 5.13
    // gives 100 characters at 9.5 points, and 24 / 4.32 gives 5 at 8 points.
    const float body = 515.9056f;
    EXPECT_EQ(wrap_report_text(std::string(100, 'a'), body, 9.5f).size(), 1u);
    EXPECT_EQ(wrap_report_text(std::string(101, 'a'), body, 9.5f).size(), 2u);
    EXPECT_EQ(wrap_report_text(std::string(53, 'a'), body, 18.0f).size(), 1u);
    EXPECT_EQ(wrap_report_text(std::string(54, 'a'), body, 18.0f).size(), 2u);
    EXPECT_EQ(wrap_report_text(std::string(119, 'a'), body, 8.0f).size(), 1u);
    EXPECT_EQ(wrap_report_text(std::string(5, 'a'), 24.0f, 8.0f).size(), 1u);
    EXPECT_EQ(wrap_report_text(std::string(6, 'a'), 24.0f, 8.0f).size(), 2u);
    auto cut = wrap_report_text(std::string(250, 'w') + " siguiente", body, 9.5f);
    // A word longer than a line is cut at the limit, and the word after it starts a new line even
    // though it would fit beside the remaining 50 characters.
    EXPECT_EQ(cut, (std::vector<std::string>{std::string(100, 'w'), std::string(100, 'w'),
                                             std::string(50, 'w'), "siguiente"}));
    EXPECT_TRUE(wrap_report_text(" \n \t\r ", body, 9.5f).empty());
    // The literal is split because a hex escape takes as many hex digits as follow, and the d of
    // "dos" would be one. The no-break space is no place to wrap and is drawn as a question mark.
    EXPECT_EQ(wrap_report_text("uno\xC2\xA0"
                               "dos tres",
                               body, 9.5f),
              std::vector<std::string>{"uno?dos tres"});
}

TEST(ReportPdfWriter, BlankTextsDrawNothingAndKeepTheCursor) {
    ReportPdfLayout layout = new_report_layout();
    const float before = layout.y;
    draw_text_block(layout, "  \n  ", false, 9.5f, 12.0f, 515.9056f);
    // Exact equality is meant: a blank block must not move the cursor at all.
    EXPECT_EQ(layout.y, before);
    EXPECT_TRUE(layout.content.empty());
}

TEST(ReportPdfWriter, ToolsReadOneTwoAndManyPages) {
    auto folder = testing::fresh_test_folder("report_pdf_writer");
    struct Case {
        const char* name;
        int rows;
        int pages;
    };
    // The extra sections take 88 points, so the first page holds 16 rows and not 18; 200 rows
    // still end on page ten.
    for (Case c : {Case{"one_page", 5, 1}, Case{"two_pages", 30, 2}, Case{"many_pages", 200, 10}}) {
        ReportPdfRequest report = long_table_report(c.rows);
        report.title = "Movimientos de caja";
        report.metadata = {ReportKeyValue{"Sucursal", "Córdoba"}};
        report.summary_cards = {ReportKeyValue{"Ingresos", "$ 150.000,00"}};
        report.notes = {"Incluye ventas fiadas"};
        ReportPdf pdf = render_report_pdf(report);
        EXPECT_EQ(pdf.page_count, static_cast<std::size_t>(c.pages)) << c.name;
        auto file = folder / (std::string(c.name) + ".pdf");
        testing::write_bytes(file, pdf.bytes);
        testing::expect_qpdf_clean(file);
        EXPECT_EQ(testing::pdf_page_count(file), c.pages);
        const std::string text = testing::pdf_text(file);
        for (const std::string line :
             {"Movimientos de caja", "Sucursal: Cordoba", "Resumen", "Ingresos: $ 150.000,00",
              "Notas", "- Incluye ventas fiadas", "Detalle", "Importe", "r000a", "kestrova.app"}) {
            EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_NE(text.find("Pagina " + std::to_string(c.pages)), std::string::npos);
        char last_tag[16];
        std::snprintf(last_tag, sizeof last_tag, "r%03dc", c.rows - 1);
        // The last line of the last row, such as r199c, shows that the text is complete to its
        // end.
        EXPECT_NE(text.find(last_tag), std::string::npos);
        testing::render_first_page(file, folder / c.name, 72);
    }
}

}  // namespace
}  // namespace kestrova
