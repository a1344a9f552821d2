#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "printer/print_records.hpp"

// A ticket as a one-page PDF shaped like the thermal receipt: as wide as the paper roll, as
// tall as its content, in Courier and Courier-Bold. The file is written by hand.
namespace kestrova {

// One entry of the receipt's layout, top to bottom. Empty text draws nothing but its leading
// still moves the pen.
struct TicketPdfLine {
    std::string text;  // folded to ASCII
    float font_size;
    float leading;  // how far the pen moves down before this entry
    bool centred;
    bool bold;
};

struct TicketPdf {
    std::string bytes;
    float page_height_mm;
};

// Takes a normalised ticket; cannot fail.
TicketPdf render_ticket_pdf(const printer::TicketPrintRequest& ticket);

// The receipt's entries for a normalised ticket, in drawing order.
std::vector<TicketPdfLine> ticket_pdf_lines(const printer::TicketPrintRequest& ticket);

// Wrapped at 8.5 pt by the estimated Courier width; no lines for a blank text.
std::vector<std::string> wrap_ticket_text(std::string_view text, float max_width);
void split_long_word(std::string_view word, float max_width, std::vector<std::string>& lines);

// A row whose right text is appended to the last line of the wrapped left text.
std::vector<std::string> two_column_line(std::string_view left, std::string_view right,
                                         float max_width);

}  // namespace kestrova
