#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The pieces both hand-written PDF files share: number texts, literal-string escaping and
// the file frame (header, numbered objects, cross-reference table, trailer).
namespace kestrova {

// A single-precision value written with exactly two decimals, correctly rounded from its
// exact value ("11.34", "-3.50").
std::string pdf_fixed2(float value);

// The shortest decimal text that reads back as the same single-precision value, without a
// trailing ".0" for whole values ("10.5", "8").
std::string pdf_shortest(float value);

// Ready to stand between the parentheses of a literal string: "(", ")" and "\" get a
// backslash; every other byte is copied unchanged.
std::string escape_pdf_text(std::string_view text);

// One text-showing operator line of a content stream, ending in a line feed.
void append_pdf_text_operator(std::string& content, std::string_view font, float size, float x,
                              float y, std::string_view text);

// Text measured by estimate, as the standard fonts are never embedded: characters × size ×
// width factor, in single precision and in that order.
struct PdfTextMeasure {
    float size;
    float width_factor;
    float width(std::size_t chars) const { return static_cast<float>(chars) * size * width_factor; }
    float width(std::string_view text) const;
    bool fits(std::size_t chars, float max_width) const { return width(chars) <= max_width; }
};

// Characters (code points) of a UTF-8 text.
std::size_t pdf_char_count(std::string_view text);

// Greedy word wrap: the text is folded to ASCII, line feeds become spaces, the ends are
// trimmed and words split at white space. A blank text gives no lines. A word wider than a
// line is cut into pieces of at least one character each, and the next word starts a new
// line.
std::vector<std::string> wrap_estimated_text(std::string_view text, float max_width,
                                             PdfTextMeasure measure);
void split_estimated_word(std::string_view word, float max_width, PdfTextMeasure measure,
                          std::vector<std::string>& lines);

// A content stream object's body: the dictionary with its byte length, then the stream.
std::string pdf_stream_object(std::string_view content);

// The whole file: PDF 1.4 header with its binary comment line, objects numbered from 1 in
// the given order, the cross-reference table and the trailer naming object 1 as the root.
// The file ends right after "%%EOF".
std::string assemble_pdf_file(const std::vector<std::string>& object_bodies);

}  // namespace kestrova
