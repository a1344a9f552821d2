/*
 * Lays a report out as wrapped lines of text on A4 pages and writes the result as a numbered list
 * of PDF objects. One ReportPdfLayout carries the state through the drawing functions: the
 * operators of the page being filled, a cursor that falls from the top margin, and the pages
 * already finished. Drawing code first asks for room, which may finish the page and reset the
 * cursor, and only then reads the cursor and moves it down. At the end the finished streams are
 * wrapped into objects whose positions must match the references written inside them.
 */
#include "report_pdf_writer.hpp"

#include <algorithm>

#include "../lib/pdf_document.hpp"
#include "config/app_config.hpp"
#include "printer/date_text.hpp"
#include "printer/text_format.hpp"

namespace kestrova {

namespace {

// A4 and its margin: millimetres times the single-precision points per millimetre.
constexpr float kPointsPerMm = 2.8346457f;
constexpr float kPageWidth = 210.0f * kPointsPerMm;
constexpr float kPageHeight = 297.0f * kPointsPerMm;
constexpr float kMargin = 14.0f * kPointsPerMm;
constexpr float kWidthFactor = 0.54f;  // estimated Helvetica advance per point of size
// Text stops at 39.69 + 24 = 63.69 points above the page's foot, while the footer's baseline sits
// at half the margin, 19.84.
constexpr float kBottomSpace = 24.0f;  // above the footer
constexpr float kCellSize = 8.0f;
constexpr float kCellLeading = 11.0f;
constexpr float kColumnGap = 6.0f;
constexpr float kSmallestColumn = 24.0f;
constexpr float kFooterSize = 7.0f;

constexpr float kBodySize = 9.5f;
constexpr float kBodyLeading = 12.0f;
constexpr float kHeadingSize = 12.0f;
constexpr float kHeadingLeading = 16.0f;

float usable_width(const ReportPdfLayout& layout) {
    return layout.page_width - 2.0f * layout.margin;
}

float page_top(const ReportPdfLayout& layout) { return layout.page_height - layout.margin; }

// A step of `d` points that would cross the bottom limit starts a new page first. Taken at
// most once, so a step taller than a page still starts at the top of a fresh one.
void make_room(ReportPdfLayout& layout, float d) {
    // Written as a negated >= so that a not-a-number cursor or step also leads to a new page,
    // where the cursor is set afresh. A row of 35 points with the cursor at 90 would end at 55,
    // below 63.69, and moves to the next page.
    if (!(layout.y - d >= layout.margin + kBottomSpace)) {
        finish_report_page(layout);
    }
}

void gap(ReportPdfLayout& layout, float g) {
    make_room(layout, g);
    layout.y -= g;
}

void draw_heading(ReportPdfLayout& layout, std::string_view text) {
    draw_text_block(layout, text, true, kHeadingSize, kHeadingLeading, usable_width(layout));
}

void draw_body(ReportPdfLayout& layout, std::string_view text) {
    draw_text_block(layout, text, false, kBodySize, kBodyLeading, usable_width(layout));
}

void draw_table(ReportPdfLayout& layout, const printer::ReportPdfTable& table) {
    if (!table.title.empty()) {
        draw_heading(layout, table.title);
    }
    // The title stands even for a table without columns; returning here keeps the width below from
    // being divided by zero.
    if (table.columns.empty()) {
        return;
    }
    const float n = static_cast<float>(table.columns.size());
    // Equal columns share the usable width left after the gaps: for 4 columns (515.91 - 18) / 4 =
    // 124.48 points. With 18 columns the share would be 22.99, so the 24-point minimum takes over.
    const float column_width =
        std::max((usable_width(layout) + (n - 1.0f) * -kColumnGap) / n, kSmallestColumn);
    draw_table_row(layout, table.columns, true, column_width);

    // The rule belongs under its header: when it does not fit, it opens the next page.
    make_room(layout, 8.0f);
    // Read after make_room, which can move the cursor to another page. The rule lies 2 points
    // below the header row, and the other 6 points separate it from the rows.
    const float rule_y = layout.y - 2.0f;
    layout.content += pdf_fixed2(layout.margin) + " " + pdf_fixed2(rule_y) + " m " +
                      pdf_fixed2(layout.page_width - layout.margin) + " " + pdf_fixed2(rule_y) +
                      " l S\n";
    layout.y -= 8.0f;

    if (table.rows.empty()) {
        draw_body(layout, "Sin datos para mostrar.");
        return;
    }
    for (const auto& row : table.rows) {
        draw_table_row(layout, row, false, column_width);
    }
}

}  // namespace

ReportPdfLayout new_report_layout() {
    ReportPdfLayout layout{{}, {}, 0.0f, kPageWidth, kPageHeight, kMargin};
    layout.y = page_top(layout);
    return layout;
}

float finish_report_page(ReportPdfLayout& layout) {
    // The number comes from the pages filed so far, so it must be read before this page is pushed:
    // with 2 filed, the label is "Pagina 3".
    const std::string page_label = "Pagina " + std::to_string(layout.finished_pages.size() + 1);
    const PdfTextMeasure footer{kFooterSize, kWidthFactor};
    const float footer_y = layout.margin * 0.5f;
    append_pdf_text_operator(layout.content, "F1", kFooterSize, layout.margin, footer_y,
                             app_context().web_domain);
    append_pdf_text_operator(layout.content, "F1", kFooterSize,
                             (layout.page_width - layout.margin) - footer.width(page_label),
                             footer_y, page_label);
    layout.finished_pages.push_back(std::move(layout.content));
    // A moved-from string holds an unspecified value, so it is cleared before the next page is
    // written into it.
    layout.content.clear();
    layout.y = page_top(layout);
    return layout.y;
}

std::vector<std::string> wrap_report_text(std::string_view text, float max_width, float size) {
    return wrap_estimated_text(text, max_width, PdfTextMeasure{size, kWidthFactor});
}

void split_report_word(std::string_view word, float max_width, float size,
                       std::vector<std::string>& lines) {
    split_estimated_word(word, max_width, PdfTextMeasure{size, kWidthFactor}, lines);
}

std::vector<std::vector<std::string>> wrap_row_cells(const std::vector<std::string>& cells,
                                                     float column_width) {
    std::vector<std::vector<std::string>> wrapped;
    wrapped.reserve(cells.size());
    for (const auto& cell : cells) {
        wrapped.push_back(wrap_report_text(cell, column_width, kCellSize));
    }
    return wrapped;
}

void draw_text_block(ReportPdfLayout& layout, std::string_view text, bool bold, float size,
                     float leading, float max_width) {
    // Room is asked for line by line, so a long paragraph can break across pages, unlike a table
    // row. A text that wraps to no lines leaves the cursor where it is.
    for (const auto& line : wrap_report_text(text, max_width, size)) {
        make_room(layout, leading);
        layout.y -= leading;
        append_pdf_text_operator(layout.content, bold ? "F2" : "F1", size, layout.margin, layout.y,
                                 line);
    }
}

void draw_key_value(ReportPdfLayout& layout, std::string_view label, std::string_view value) {
    draw_body(layout, printer::fold_to_ascii(label) + ": " + printer::fold_to_ascii(value));
}

void draw_table_row(ReportPdfLayout& layout, const std::vector<std::string>& cells, bool bold,
                    float column_width) {
    const auto wrapped = wrap_row_cells(cells, column_width);
    // The tallest cell sets the row's height: three lines take 3 * 11 + 2 = 35 points. Starting
    // from 1 gives a row of blank cells the height of one line.
    std::size_t line_count = 1;
    for (const auto& lines : wrapped) line_count = std::max(line_count, lines.size());
    const float height = static_cast<float>(line_count) * kCellLeading + 2.0f;

    make_room(layout, height);  // a row is never split across pages
    const std::string_view font = bold ? "F2" : "F1";
    for (std::size_t c = 0; c < wrapped.size(); ++c) {
        const float x = (column_width + kColumnGap) * static_cast<float>(c) + layout.margin;
        for (std::size_t i = 0; i < wrapped[c].size(); ++i) {
            // Every column starts from the same cursor, which moves only after the last cell; line
            // i lies 11 * (i + 1) points below it.
            const float baseline = (layout.y - kCellLeading) - kCellLeading * static_cast<float>(i);
            append_pdf_text_operator(layout.content, font, kCellSize, x, baseline, wrapped[c][i]);
        }
    }
    layout.y -= height;
}

std::string page_object_refs(const std::vector<std::size_t>& page_objects) {
    std::string refs;
    for (std::size_t number : page_objects) {
        if (!refs.empty()) refs += ' ';
        refs += std::to_string(number) + " 0 R";
    }
    return refs;
}

ReportPdf render_report_pdf(const printer::ReportPdfRequest& report) {
    ReportPdfLayout layout = new_report_layout();
    const float width = usable_width(layout);

    draw_text_block(layout, report.title, true, 18.0f, 23.0f, width);
    gap(layout, 4.0f);
    if (!report.generated_at_iso.empty()) {
        draw_body(layout, "Generado: " + printer::format_ticket_datetime(report.generated_at_iso));
    }
    // An empty section takes its leading gap, and its heading if it has one, away with it, so no
    // blank space is left behind.
    if (!report.metadata.empty()) {
        gap(layout, 4.0f);
        for (const auto& pair : report.metadata) draw_key_value(layout, pair.label, pair.value);
    }
    if (!report.summary_cards.empty()) {
        gap(layout, 8.0f);
        draw_heading(layout, "Resumen");
        for (const auto& card : report.summary_cards) {
            draw_key_value(layout, card.label, card.value);
        }
    }
    if (!report.notes.empty()) {
        gap(layout, 8.0f);
        draw_heading(layout, "Notas");
        for (const auto& note : report.notes) draw_body(layout, "- " + note);
    }
    if (!report.warnings.empty()) {
        gap(layout, 8.0f);
        draw_heading(layout, "Advertencias");
        for (const auto& warning : report.warnings) draw_body(layout, "- " + warning);
    }
    for (const auto& table : report.tables) {
        gap(layout, 10.0f);
        draw_table(layout, table);
    }
    // Files the page still being filled; without this call the last page would be lost, and an
    // empty report would have no page at all.
    finish_report_page(layout);

    const std::size_t page_count = layout.finished_pages.size();
    std::vector<std::size_t> page_objects;
    // Objects are numbered from 1 by position: catalog, page tree, two fonts, then each page
    // followed by its stream. Page k is therefore object 5 + 2k and its stream 6 + 2k; two pages
    // give objects 5 and 7, with streams 6 and 8.
    for (std::size_t k = 0; k < page_count; ++k) page_objects.push_back(5 + 2 * k);

    std::vector<std::string> objects;
    objects.reserve(4 + 2 * page_count);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + page_object_refs(page_objects) + "] /Count " +
                      std::to_string(page_count) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    const std::string media_box =
        "[0 0 " + pdf_fixed2(layout.page_width) + " " + pdf_fixed2(layout.page_height) + "]";
    for (std::size_t k = 0; k < page_count; ++k) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + media_box +
                          " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                          std::to_string(6 + 2 * k) + " 0 R >>");
        objects.push_back(pdf_stream_object(layout.finished_pages[k]));
    }
    return ReportPdf{assemble_pdf_file(objects), page_count};
}

}  // namespace kestrova
