#include "printer/text_format.hpp"

#include <charconv>
#include <cmath>

#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "printer/date_text.hpp"
#include "printer/utf8.hpp"

namespace kestrova::printer {

namespace {

// The Latin-1 letters a Spanish shop writes, folded to the plain small letter. Rows are
// U+00C0..U+00FF; 0 means "not folded" (becomes "?").
constexpr char kLatin1Fold[64] = {
    // C0-CF: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    'a', 'a', 'a', 0, 'a', 0, 0, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    // D0-DF: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    0, 'n', 'o', 'o', 'o', 0, 'o', 0, 0, 'u', 'u', 'u', 'u', 0, 0, 0,
    // E0-EF: à á â ã ä å æ ç è é ê ë ì í î ï
    'a', 'a', 'a', 0, 'a', 0, 0, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    // F0-FF: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    0, 'n', 'o', 'o', 'o', 0, 'o', 0, 0, 'u', 'u', 'u', 'u', 0, 0, 0};

std::string fixed_text(double value, int decimals) {
    char buffer[400];  // room for the longest double in fixed notation
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc{}) {
        return "?";
    }
    return std::string(buffer, end);
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

std::string settle_issue_date(const std::string& received) {
    std::string trimmed = trim_text(received);
    std::int32_t offset = current_local_offset();
    if (trimmed.empty()) {
        auto written = write_rfc3339(now_at_offset(offset));
        return written ? *written : std::string();
    }
    auto parsed = parse_rfc3339(trimmed);
    if (!parsed) {
        return trimmed;  // an unreadable date is kept, never replaced by "now"
    }
    auto moved = to_offset(*parsed, offset);
    if (!moved) {
        return trimmed;
    }
    auto written = write_rfc3339(*moved);
    return written ? *written : trimmed;
}

}  // namespace

std::string trim_text(std::string_view text) { return trim_white_space(text); }

std::string fold_to_ascii(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t code = utf8::next(text, pos);
        if (code < 0x80) {
            folded += static_cast<char>(code);
        } else if (code >= 0xC0 && code <= 0xFF && kLatin1Fold[code - 0xC0] != 0) {
            folded += kLatin1Fold[code - 0xC0];
        } else {
            folded += '?';
        }
    }
    return folded;
}

std::vector<std::string> normalize_text_lines(std::vector<std::string> lines) {
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (auto& line : lines) {
        std::string trimmed = trim_text(line);
        if (!trimmed.empty()) {
            kept.push_back(std::move(trimmed));
        }
    }
    return kept;
}

std::string trimmed_or_default(const std::string& text, std::string_view fallback) {
    std::string trimmed = trim_text(text);
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

std::string trimmed_or_default(const std::optional<std::string>& text, std::string_view fallback) {
    return text ? trimmed_or_default(*text, fallback) : std::string(fallback);
}

std::uint16_t supported_paper_width(std::optional<std::uint16_t> requested) {
    if (!requested) {
        return 80;
    }
    if (*requested == 58 || *requested == 80) {
        return *requested;
    }
    logging::warn(kPrinterLogTarget, "[Printer] Se recibio ancho de ticket no soportado (" +
                                         std::to_string(*requested) + "mm). Se usara 80mm.");
    return 80;
}

std::string money_text(double amount) { return "$" + fixed_text(amount, 2); }

std::string quantity_text(const TicketLineItem& item) {
    if (item.quantity_label) {
        std::string label = trim_text(*item.quantity_label);
        if (!label.empty()) {
            return label;
        }
    }
    double q = item.quantity;
    // One-sided on purpose: 3.00005 prints "3" while 2.99995 prints "3.00".
    if (std::fabs(q - std::trunc(q)) < 0.0001) {
        return fixed_text(q, 0);
    }
    return fixed_text(q, 2);
}

Outcome<TicketPrintRequest> normalize_ticket_request(TicketPrintRequest request) {
    // The order of the steps decides which refusal wins and whether the width warning is
    // written for a refused ticket.
    request.ticket_id = trim_text(request.ticket_id);
    if (request.ticket_id.empty()) {
        return fail("El ticket no tiene ticketId.");
    }
    if (request.printer_name) {
        std::string name = trim_text(*request.printer_name);
        request.printer_name = name.empty() ? std::nullopt : std::optional<std::string>(name);
    }
    request.paper_width_mm = supported_paper_width(request.paper_width_mm);

    std::string category = ascii_lower(trim_text(request.file_name_category));
    if (category != "caja" && category != "fiado" && category != "custom") {
        category = "ventas";
    }
    request.file_name_category = std::move(category);

    request.business_name = trimmed_or_default(request.business_name, "Kestrova");
    request.title = trimmed_or_default(request.title, "Ticket");
    request.issued_at_iso = settle_issue_date(request.issued_at_iso);
    request.document_title =
        trimmed_or_default(request.document_title, request.business_name + " - " + request.title);
    request.header_lines = normalize_text_lines(std::move(request.header_lines));

    std::vector<TicketLineItem> items;
    items.reserve(request.items.size());
    for (auto& item : request.items) {
        std::string name = trim_text(item.name);
        if (name.empty()) {
            continue;
        }
        TicketLineItem kept;
        kept.name = std::move(name);
        if (item.quantity_label) {
            std::string label = trim_text(*item.quantity_label);
            if (!label.empty()) {
                kept.quantity_label = std::move(label);
            }
        }
        kept.quantity = finite_or_zero(item.quantity);
        kept.unit_price = finite_or_zero(item.unit_price);
        kept.subtotal = finite_or_zero(item.subtotal);
        items.push_back(std::move(kept));
    }
    if (items.empty()) {
        return fail("El ticket no tiene items para imprimir.");
    }
    request.items = std::move(items);

    std::vector<TicketSummaryLine> totals;
    totals.reserve(request.totals.size());
    for (auto& total : request.totals) {
        std::string label = trim_text(total.label);
        if (!label.empty()) {
            totals.push_back({std::move(label), finite_or_zero(total.amount)});
        }
    }
    if (totals.empty()) {
        double sum = 0;
        for (const auto& item : request.items) {
            sum += item.subtotal;
        }
        totals.push_back({"Total", sum});
    }
    request.totals = std::move(totals);

    request.payment_lines = normalize_text_lines(std::move(request.payment_lines));
    request.footer_lines = normalize_text_lines(std::move(request.footer_lines));
    return request;
}

}  // namespace kestrova::printer
