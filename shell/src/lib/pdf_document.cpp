/*
 * Builds small PDF files by hand, as plain strings. Text is first cut into lines by estimated
 * width, each line becomes a text operator in a content string, pdf_stream_object wraps that
 * string as an object body, and assemble_pdf_file numbers the bodies and adds the cross-reference
 * table. Nothing here keeps state between calls. The caller orders the bodies, and the first must
 * be the document catalog, since the trailer names object 1 as the root.
 */
#include "pdf_document.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "printer/text_format.hpp"

namespace kestrova {

std::size_t pdf_char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9, two
        // bytes but one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

float PdfTextMeasure::width(std::string_view text) const { return width(pdf_char_count(text)); }

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void split_estimated_word(std::string_view word, float max_width, PdfTextMeasure measure,
                          std::vector<std::string>& lines) {
    std::string piece;
    std::size_t piece_chars = 0;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t next = i + 1;  // one character, whatever its byte length
        while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) {
            ++next;
        }
        // The piece_chars > 0 test lets a piece take its first character even when that alone is
        // too wide; without it a tiny max_width would push empty pieces. At 5 units per character
        // and a width of 12, "abcde" gives "ab", "cd" and "e".
        if (piece_chars > 0 && !measure.fits(piece_chars + 1, max_width)) {
            lines.push_back(std::move(piece));
            // A moved-from string has unspecified content, so it is cleared before reuse.
            piece.clear();
            piece_chars = 0;
        }
        piece.append(word.substr(i, next - i));
        ++piece_chars;
        i = next;
    }
    if (!piece.empty()) lines.push_back(std::move(piece));
}

std::vector<std::string> wrap_estimated_text(std::string_view text, float max_width,
                                             PdfTextMeasure measure) {
    // Folding leaves only ASCII, so the ASCII white space is all the white space there is.
    const std::string folded = printer::fold_to_ascii(text);
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_chars = 0;
    std::size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && is_space(folded[i])) ++i;
        const std::size_t start = i;
        while (i < folded.size() && !is_space(folded[i])) ++i;
        // Only trailing white space was left, so there is no further word.
        if (start == i) break;
        const std::string_view word(folded.data() + start, i - start);
        const std::size_t word_chars = pdf_char_count(word);
        if (current_chars > 0) {
            // The 1 is the joining space. At 5 units per character and a width of 40, "hola" and
            // "mundo" need 4 + 1 + 5 = 10 characters, 50 units, so "mundo" starts a new line.
            if (measure.fits(current_chars + 1 + word_chars, max_width)) {
                current += ' ';
                current += word;
                current_chars += 1 + word_chars;
                continue;
            }
            lines.push_back(std::move(current));
            current.clear();
            current_chars = 0;
        }
        if (measure.fits(word_chars, max_width)) {
            current.assign(word);
            current_chars = word_chars;
        } else {
            // The current line is empty here, and the last piece goes straight to the result, so
            // the next word never joins it.
            split_estimated_word(word, max_width, measure, lines);
        }
    }
    if (current_chars > 0) lines.push_back(std::move(current));
    return lines;
}

std::string pdf_fixed2(float value) {
    // Printed from the exact value, ties to even, as the C library does.
    std::array<char, 64> buffer{};
    // to_chars ignores the locale, so the decimal separator is a point on every system. The
    // longest finite float needs 43 characters: sign, 39 digits, point and two decimals.
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 2);
    if (error != std::errc{}) {
        return "0.00";
    }
    return std::string(buffer.data(), end);
}

std::string pdf_shortest(float value) {
    std::array<char, 64> buffer{};
    // Fixed notation is forced because PDF numbers have no exponent form.
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    if (error != std::errc{}) {
        return "0";
    }
    return std::string(buffer.data(), end);
}

std::string escape_pdf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // A bare backslash would start an escape and an unbalanced parenthesis would move the end
        // of the string.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

void append_pdf_text_operator(std::string& content, std::string_view font, float size, float x,
                              float y, std::string_view text) {
    content += "BT /";
    content += font;
    content += ' ';
    content += pdf_shortest(size);
    // The matrix 1 0 0 1 x y only translates, so x and y are absolute positions, independent of
    // earlier text.
    content += " Tf 1 0 0 1 ";
    content += pdf_fixed2(x);
    content += ' ';
    content += pdf_fixed2(y);
    content += " Tm (";
    content += escape_pdf_text(text);
    content += ") Tj ET\n";
}

std::string pdf_stream_object(std::string_view content) {
    // The length counts the content bytes alone, including the line feed that ends its last
    // operator line.
    std::string body = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n";
    body += content;
    body += "endstream";
    return body;
}

std::string assemble_pdf_file(const std::vector<std::string>& object_bodies) {
    // Only a size hint; the string still grows if the estimate falls short.
    std::size_t total = 64 + object_bodies.size() * 48;
    for (const auto& body : object_bodies) {
        total += body.size();
    }
    std::string file;
    file.reserve(total);
    file += "%PDF-1.4\n%\xC7\xEC\x8F\xA2\n";

    std::vector<std::size_t> offsets;
    offsets.reserve(object_bodies.size());
    for (std::size_t i = 0; i < object_bodies.size(); ++i) {
        // Taken before the object number is written, as the table must point at its first digit.
        // The header is 9 + 6 bytes, so the first object starts at 15.
        offsets.push_back(file.size());
        file += std::to_string(i + 1);
        file += " 0 obj\n";
        file += object_bodies[i];
        file += "\nendobj\n";
    }

    const std::size_t xref_offset = file.size();
    // One more than the objects, for the free entry 0: three objects give 4.
    const std::string entry_count = std::to_string(object_bodies.size() + 1);
    file += "xref\n0 " + entry_count + "\n0000000000 65535 f \n";
    std::array<char, 32> entry{};
    for (std::size_t offset : offsets) {
        // Each entry must be exactly 20 bytes, because readers reach entry n by multiplication.
        // Offset 15 becomes "0000000015 00000 n " and a line feed.
        int length = std::snprintf(entry.data(), entry.size(), "%010zu 00000 n \n", offset);
        file.append(entry.data(), static_cast<std::size_t>(length));
    }
    file += "trailer\n<< /Size " + entry_count + " /Root 1 0 R >>\nstartxref\n";
    file += std::to_string(xref_offset);
    file += "\n%%EOF";
    return file;
}

}  // namespace kestrova
