/*
 * Lays a ticket out as a list of single lines and draws them on one PDF page whose height follows
 * from that list. The paper width fixes the usable width and the separator; items and totals
 * become rows whose amount is pushed right with spaces, which works because each character counts
 * as equally wide. Rendering sums the leadings to get the page height, then walks the list again
 * from the top down to place each line.
 */
#include "ticket_pdf_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "../lib/pdf_document.hpp"
#include "config/app_config.hpp"
#include "printer/date_text.hpp"
#include "printer/text_format.hpp"

namespace kestrova {

namespace {

// All geometry is single precision, in points unless the name says otherwise.
constexpr float kPointsPerMm = 2.8346457f;  // 72 / 25.4
constexpr float kMargin = 11.338583f;       // 4 mm
constexpr float kTwoMargins = 22.677166f;   // 8 mm
constexpr float kWidthFactor = 0.62f;       // estimated Courier advance per point of size
constexpr float kWrapSize = 8.5f;
constexpr float kSeparatorSize = 8.0f;
constexpr std::uint64_t kShortestSeparator = 8;
constexpr float kTopOffset = 14.0f;
constexpr float kSmallestHeight = 198.4252f;  // 70 mm
constexpr float kSmallestHeightMm = 70.0f;
constexpr float kBrandSize = 6.5f;
constexpr float kBrandY = 7.0f;

constexpr PdfTextMeasure kWrapMeasure{kWrapSize, kWidthFactor};

float text_width(std::string_view text, float size) {
    return PdfTextMeasure{size, kWidthFactor}.width(text);
}

// Negative or not-a-number gives 0, too large saturates.
std::uint64_t to_count(float value) {
    if (!(value > 0.0f)) return 0;
    // The literal rounds to 2^64 in single precision, so a value that passes this check fits in 64
    // bits; converting a larger one would be undefined behaviour.
    if (value >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

struct Geometry {
    float page_width;
    float usable_width;
    std::string separator;
};

Geometry geometry_for(std::uint16_t paper_width_mm) {
    Geometry g;
    g.page_width = static_cast<float>(paper_width_mm) * kPointsPerMm;
    g.usable_width = std::max(g.page_width - kTwoMargins, 1.0f);
    float dash = std::max(text_width("-", kSeparatorSize), 1.0f);
    // For an 80 mm roll the usable width is 226.77 - 22.68 = 204.09 points and a dash counts as 8
    // * 0.62 = 4.96, so 204.09 / 4.96 = 41.1 gives 41 dashes.
    std::uint64_t count = std::max(to_count(std::floor(g.usable_width / dash)), kShortestSeparator);
    g.separator.assign(static_cast<std::size_t>(count), '-');
    return g;
}

}  // namespace

void split_long_word(std::string_view word, float max_width, std::vector<std::string>& lines) {
    split_estimated_word(word, max_width, kWrapMeasure, lines);
}

std::vector<std::string> wrap_ticket_text(std::string_view text, float max_width) {
    return wrap_estimated_text(text, max_width, kWrapMeasure);
}

std::vector<std::string> two_column_line(std::string_view left, std::string_view right,
                                         float max_width) {
    const std::string left_text = printer::fold_to_ascii(left);
    const std::string right_text = printer::fold_to_ascii(right);
    const float right_width = kWrapMeasure.width(right_text);
    const float space_width = kWrapMeasure.width(std::size_t{1});
    // On 80 mm paper a right text of 7 characters takes 7 * 5.27 = 36.89 points plus one space,
    // which leaves 161.93 for the left text. When the right text needs the full width or more, the
    // left column still keeps one character's width.
    const float left_width =
        std::max(max_width - std::min(right_width + space_width, max_width), space_width);
    std::vector<std::string> lines = wrap_ticket_text(left_text, left_width);
    // A blank left text wraps to no lines, and back() below needs at least one.
    if (lines.empty()) {
        return {right_text};
    }
    std::string& last = lines.back();
    // Only the last left line shares its line with the right text. With 10 characters on it,
    // 204.09 - 52.70 - 36.89 = 114.50 points are free, and 114.50 / 5.27 rounds down to 21 spaces.
    const float free_width =
        (kWrapSize * static_cast<float>(pdf_char_count(last))) * -kWidthFactor + max_width -
        right_width;
    std::uint64_t spaces = to_count(std::floor(free_width / space_width));
    if (spaces == 0) spaces = 1;  // the columns never touch; a wide amount runs past the edge
    last.append(static_cast<std::size_t>(spaces), ' ');
    last += right_text;
    return lines;
}

std::vector<TicketPdfLine> ticket_pdf_lines(const printer::TicketPrintRequest& ticket) {
    const Geometry g = geometry_for(ticket.paper_width_mm);
    std::vector<TicketPdfLine> lines;
    const auto add = [&](std::string text, float size, float leading, bool centred, bool bold) {
        lines.push_back(TicketPdfLine{printer::fold_to_ascii(text), size, leading, centred, bold});
    };
    const auto add_separator = [&] { add(g.separator, 8.0f, 9.5f, false, false); };
    const auto add_wrapped = [&](std::string_view text, bool centred) {
        for (auto& line : wrap_ticket_text(text, g.usable_width)) {
            add(std::move(line), 8.5f, 10.5f, centred, false);
        }
    };
    const auto add_row = [&](std::string_view left, std::string_view right, bool bold) {
        for (auto& line : two_column_line(left, right, g.usable_width)) {
            add(std::move(line), 8.5f, 10.5f, false, bold);
        }
    };

    // The name and title are added unwrapped, each as one line of whatever length; the centring in
    // render_ticket_pdf deals with long ones.
    add(ticket.business_name, 10.5f, 13.5f, true, true);
    add(ticket.title, 9.5f, 12.0f, true, true);
    add("", 8.5f, 4.0f, false, false);
    add_separator();
    add_wrapped("Fecha y hora: " + printer::format_ticket_datetime(ticket.issued_at_iso), false);
    for (const auto& header : ticket.header_lines) add_wrapped(header, false);
    add_separator();
    for (const auto& item : ticket.items) {
        add_row(printer::quantity_text(item) + " x " + item.name,
                printer::money_text(item.subtotal), false);
    }
    add_separator();
    for (const auto& total : ticket.totals) {
        add_row(total.label, printer::money_text(total.amount), true);
    }
    if (!ticket.payment_lines.empty()) {
        add_separator();
        for (const auto& line : ticket.payment_lines) add_wrapped(line, false);
    }
    if (!ticket.footer_lines.empty()) {
        add("", 8.5f, 4.0f, false, false);
        for (const auto& line : ticket.footer_lines) add_wrapped(line, true);
    }
    return lines;
}

TicketPdf render_ticket_pdf(const printer::TicketPrintRequest& ticket) {
    const Geometry g = geometry_for(ticket.paper_width_mm);
    const std::vector<TicketPdfLine> lines = ticket_pdf_lines(ticket);

    float total = 0.0f;
    for (const auto& line : lines) total += line.leading;
    // These 28 + 19.5 points put the last baseline 47.5 - 14 = 33.5 above the page's foot, clear
    // of the web domain at 7. On a ticket raised to the minimum height it lies higher.
    total += 28.0f;
    total += 19.5f;
    total = std::max(total, kSmallestHeight);
    const float height_mm = std::max(total / kPointsPerMm, kSmallestHeightMm);
    // Converted back from the millimetres that are reported, so the page box and page_height_mm
    // describe the same height.
    const float page_height = kPointsPerMm * height_mm;

    const float right_limit = g.usable_width + kMargin;
    std::string content;
    content.reserve(lines.size() * 64 + 96);
    float y = page_height - kTopOffset;
    for (const auto& line : lines) {
        y -= line.leading;
        // Skipped only after the pen has moved, or the empty spacer lines would take no room.
        if (line.text.empty()) continue;
        float x = kMargin;
        if (line.centred) {
            // A 20-character name at 10.5 pt counts as 130.20 wide, so on a 226.77-point page it
            // starts at 48.29.
            const float width = text_width(line.text, line.font_size);
            // Wider than the page: ends at the right limit and starts left of the margin.
            x = std::min(right_limit - std::max(width, 0.0f),
                         std::max((g.page_width - width) * 0.5f, kMargin));
        }
        append_pdf_text_operator(content, line.bold ? "F2" : "F1", line.font_size, x, y, line.text);
    }
    append_pdf_text_operator(content, "F1", kBrandSize, kMargin, kBrandY, app_context().web_domain);

    std::vector<std::string> objects;
    objects.reserve(6);
    // Object numbers follow the push order: catalog 1, page tree 2, page 3, fonts 4 and 5, content
    // 6. The references are written out as text, so moving a push means changing them.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_fixed2(g.page_width) +
                      " " + pdf_fixed2(page_height) +
                      "] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>");
    objects.push_back(pdf_stream_object(content));
    return TicketPdf{assemble_pdf_file(objects), height_mm};
}

}  // namespace kestrova
