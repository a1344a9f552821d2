#pragma once

// The ESC/POS byte stream of a receipt for a 58 mm or 80 mm thermal roll. Lines are laid out
// in characters of the printer's standard font; every text is folded to ASCII first, so every
// byte is below 0x80 and the printer's code page never matters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printer/print_records.hpp"

namespace kestrova::printer {

struct EscposTicket {
    std::vector<std::uint8_t> bytes;
    std::size_t line_width = 48;  // characters a line: 32 or 48
};

// 32 characters up to 58 mm, 48 from 59 mm.
std::size_t escpos_line_width(std::uint16_t paper_width_mm);

// Lays out a normalised ticket. Cannot fail.
EscposTicket build_escpos_ticket(const TicketPrintRequest& ticket);

// Appends the folded text and one LF; no wrapping (longer text is left to the printer).
// Other control characters in the text never reach the printer: a line feed stays, the other
// white space ones become a space, the rest "?".
void push_escpos_line(std::vector<std::uint8_t>& stream, std::string_view text);

// Greedy word wrap of the folded text; a word longer than the width is cut into pieces.
std::vector<std::string> wrap_escpos_text(std::string_view text, std::size_t width);

// Cuts the word into pieces of the width (the last holds the rest), each its own line.
void split_escpos_word(std::string_view word, std::size_t width, std::vector<std::string>& lines);

// A row with the left text wrapped and the right text ending at column W where it fits.
std::vector<std::string> escpos_two_column(std::string_view left, std::string_view right,
                                           std::size_t width);

}  // namespace kestrova::printer
