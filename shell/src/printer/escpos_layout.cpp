/*
 * Builds the bytes of a receipt from top to bottom in one vector, mixing printer commands with
 * lines of text. Text is first wrapped or set in two columns where needed, and then passes through
 * push_escpos_line, which folds it and neutralises control characters; commands are added as raw
 * bytes. Alignment, bold and size stay in force in the printer until changed, so the order of the
 * commands decides how the following text looks.
 */
#include "printer/escpos_layout.hpp"

#include <algorithm>

#include "printer/date_text.hpp"
#include "printer/text_format.hpp"

namespace kestrova::printer {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kLf = 0x0A;

// Adds bytes unfiltered, so it is for commands and not for text from a ticket.
void push_bytes(std::vector<std::uint8_t>& stream, std::initializer_list<std::uint8_t> bytes) {
    stream.insert(stream.end(), bytes);
}

// Blank text wraps to no lines and so prints nothing, whereas push_escpos_line would still print
// an empty line.
void push_wrapped(std::vector<std::uint8_t>& stream, std::string_view text, std::size_t width) {
    for (const auto& line : wrap_escpos_text(text, width)) {
        push_escpos_line(stream, line);
    }
}

void push_two_column(std::vector<std::uint8_t>& stream, std::string_view left,
                     std::string_view right, std::size_t width) {
    for (const auto& line : escpos_two_column(left, right, width)) {
        push_escpos_line(stream, line);
    }
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t escpos_line_width(std::uint16_t paper_width_mm) {
    return paper_width_mm < 59 ? 32 : 48;
}

void push_escpos_line(std::vector<std::uint8_t>& stream, std::string_view text) {
    std::string folded = fold_to_ascii(text);
    // To the printer a control character is a command: ESC p in an item name opens the cash
    // drawer, GS V cuts the paper. Only the ticket's own commands may reach it, so every text
    // loses its control characters here, where all of them pass; one character stays one
    // character, so the columns hold. A line feed only ends the line, and stays.
    for (char& c : folded) {
        if (c == '\n') continue;
        if (c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            c = ' ';
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    stream.insert(stream.end(), folded.begin(), folded.end());
    stream.push_back(kLf);
}

// The width must be above 0 or the loop would not advance; wrap_escpos_text makes sure of it. Ten
// characters at width 4 give pieces of 4, 4 and 2.
void split_escpos_word(std::string_view word, std::size_t width, std::vector<std::string>& lines) {
    for (std::size_t start = 0; start < word.size(); start += width) {
        lines.emplace_back(word.substr(start, width));
    }
}

// `current` holds the line being filled and is stored when the next word does not fit. At width
// 10, "cafe con leche" gives "cafe con" and "leche", since 8 + 1 + 5 is 14. Runs of white space
// count as one break.
std::vector<std::string> wrap_escpos_text(std::string_view text, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    std::string folded = fold_to_ascii(text);
    std::replace(folded.begin(), folded.end(), '\n', ' ');
    folded = trim_text(folded);

    std::vector<std::string> lines;
    std::string current;
    std::size_t pos = 0;
    while (pos < folded.size()) {
        while (pos < folded.size() && is_ascii_space(folded[pos])) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < folded.size() && !is_ascii_space(folded[end])) {
            ++end;
        }
        if (end == pos) {
            break;
        }
        std::string_view word(folded.data() + pos, end - pos);
        pos = end;
        if (!current.empty()) {
            if (current.size() + 1 + word.size() <= width) {
                current += ' ';
                current += word;
                continue;
            }
            lines.push_back(std::move(current));
            current.clear();
        }
        if (word.size() <= width) {
            current = word;
        } else {
            // `current` is empty here, so the pieces keep their place after the lines already
            // stored. The next word starts a new line even if the last piece has room left.
            split_escpos_word(word, width, lines);
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

std::vector<std::string> escpos_two_column(std::string_view left, std::string_view right,
                                           std::size_t width) {
    std::string folded_left = fold_to_ascii(left);
    std::string folded_right = fold_to_ascii(right);
    std::size_t r = folded_right.size();
    // Keeps one column free between both texts: width 32 and a right text of 8 leave 23. The
    // comparison also prevents the unsigned subtraction from wrapping around when the right text
    // fills the row.
    std::size_t left_width = width > r + 1 ? width - r - 1 : 1;

    std::vector<std::string> lines = wrap_escpos_text(folded_left, left_width);
    // Without left text there is no line to extend, so the right text gets a row of its own.
    if (lines.empty()) {
        std::size_t pad = width > r ? width - r : 0;
        return {std::string(pad, ' ') + folded_right};
    }
    std::string& last = lines.back();
    // Only the last left line carries the right text. With 10 characters on the left, 8 on the
    // right and width 32, 14 spaces go between; a row already full gets none.
    std::size_t used = last.size() + r;
    last += std::string(width > used ? width - used : 0, ' ');
    last += folded_right;
    return lines;
}

EscposTicket build_escpos_ticket(const TicketPrintRequest& ticket) {
    EscposTicket out;
    const std::size_t w = escpos_line_width(ticket.paper_width_mm);
    out.line_width = w;
    auto& s = out.bytes;
    s.reserve(1024);
    const std::string separator(w, '-');

    // The reset (ESC @) comes first because it would undo settings sent before it. Centring, bold
    // and double size follow for the business name.
    push_bytes(s, {kEsc, '@', kEsc, 'a', 1, kEsc, 'E', 1, kGs, '!', 0x11});
    push_escpos_line(s, ticket.business_name);
    // Size and bold return to normal before the title, while centring stays on until the
    // separator.
    push_bytes(s, {kGs, '!', 0x00, kEsc, 'E', 0});
    push_escpos_line(s, ticket.title);
    s.push_back(kLf);
    push_bytes(s, {kEsc, 'a', 0});
    push_escpos_line(s, separator);

    push_wrapped(s, "Fecha y hora: " + format_ticket_datetime(ticket.issued_at_iso), w);
    for (const auto& line : ticket.header_lines) {
        push_wrapped(s, line, w);
    }
    push_escpos_line(s, separator);

    for (const auto& item : ticket.items) {
        // A long name wraps in the left column and the subtotal lands on its last row.
        push_two_column(s, quantity_text(item) + " x " + item.name, money_text(item.subtotal), w);
    }
    push_escpos_line(s, separator);

    push_bytes(s, {kEsc, 'E', 1});
    for (const auto& total : ticket.totals) {
        push_two_column(s, total.label, money_text(total.amount), w);
    }
    push_bytes(s, {kEsc, 'E', 0});

    if (!ticket.payment_lines.empty()) {
        push_escpos_line(s, separator);
        for (const auto& line : ticket.payment_lines) {
            push_wrapped(s, line, w);
        }
    }
    if (!ticket.footer_lines.empty()) {
        s.push_back(kLf);
        // Centring is left on at the end; the next ticket built here begins with a reset.
        push_bytes(s, {kEsc, 'a', 1});
        for (const auto& line : ticket.footer_lines) {
            push_wrapped(s, line, w);
        }
    }
    // The blank lines feed the last text past the cutter before GS V 0 cuts the paper.
    push_bytes(s, {kLf, kLf, kLf, kGs, 'V', 0});
    return out;
}

}  // namespace kestrova::printer
