#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Checks shared by the ticket and report PDF tests: the file's own structure read back by
// hand, and the Debian tools (qpdf, pdftotext, pdftoppm) run on the written file.
namespace kestrova::testing {

struct PdfStructure {
    std::vector<std::size_t> object_offsets;  // from the cross-reference table, object 1 first
    std::size_t xref_offset = 0;
    std::size_t size_entry = 0;        // /Size of the trailer
    std::vector<std::string> objects;  // bodies between "N 0 obj\n" and "\nendobj\n"
    std::vector<std::string> streams;  // content of every stream, in object order
};

// Reads the cross-reference table and every object; adds a gtest failure for each broken
// rule (header, offsets, 20-byte entries, /Length, startxref, "%%EOF" at the very end).
PdfStructure check_pdf_structure(const std::string& bytes);

// A folder for this test's files under the build tree, emptied first.
std::filesystem::path fresh_test_folder(const std::string& name);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

struct ToolRun {
    int exit_code = -1;
    std::string output;
};
ToolRun run_tool(const std::string& command_line);

// qpdf --check passes without warnings.
void expect_qpdf_clean(const std::filesystem::path& pdf);
// The text pdftotext reads back (physical layout kept).
std::string pdf_text(const std::filesystem::path& pdf);
// Pages as reported by pdfinfo.
int pdf_page_count(const std::filesystem::path& pdf);
// Renders the first page to <png_stem>.png (kept under the build tree for a person to view).
std::filesystem::path render_first_page(const std::filesystem::path& pdf,
                                        const std::filesystem::path& png_stem, int dpi);

std::string shell_quote(const std::string& text);

}  // namespace kestrova::testing
