#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "printer/print_records.hpp"

// A report as an A4 portrait PDF of as many pages as its content needs, in Helvetica and
// Helvetica-Bold, with the web domain and "Pagina n" at the foot of every page. Text is
// measured by a fixed estimate per character and flowed down to a bottom limit; a table row
// is never split across pages. The file is written by hand.
namespace kestrova {

// The writer's state while it lays out one document.
struct ReportPdfLayout {
    std::vector<std::string> finished_pages;  // content streams, in page order
    std::string content;                      // the page being filled
    float y;                                  // baseline below which the next line goes
    float page_width;
    float page_height;
    float margin;
};

struct ReportPdf {
    std::string bytes;
    std::size_t page_count;
};

// Takes a normalised report; cannot fail and gives at least one page.
ReportPdf render_report_pdf(const printer::ReportPdfRequest& report);

ReportPdfLayout new_report_layout();

// Draws the page's footer, files the page and starts an empty one; answers the new cursor.
float finish_report_page(ReportPdfLayout& layout);

void draw_text_block(ReportPdfLayout& layout, std::string_view text, bool bold, float size,
                     float leading, float max_width);
void draw_key_value(ReportPdfLayout& layout, std::string_view label, std::string_view value);
void draw_table_row(ReportPdfLayout& layout, const std::vector<std::string>& cells, bool bold,
                    float column_width);

std::vector<std::string> wrap_report_text(std::string_view text, float max_width, float size);
void split_report_word(std::string_view word, float max_width, float size,
                       std::vector<std::string>& lines);
std::vector<std::vector<std::string>> wrap_row_cells(const std::vector<std::string>& cells,
                                                     float column_width);

// "5 0 R 7 0 R ..." for the pages' object numbers.
std::string page_object_refs(const std::vector<std::size_t>& page_objects);

}  // namespace kestrova
