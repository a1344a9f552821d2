/*
 * Checks PDF bytes by strict position and runs command-line tools on written files, turning each
 * broken expectation into a gtest failure. check_pdf_structure works backwards from the last
 * startxref to the cross-reference table, then walks the objects in table order, comparing where
 * each one lies with where the previous one ended. The tool helpers quote their paths, hand a
 * shell command to run_tool and judge its exit code and combined output. The failures are
 * non-fatal, so a caller can receive a partly filled result.
 */
#include "pdf_checks.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace kestrova::testing {

namespace fs = std::filesystem;

namespace {

// Leaves at on the first non-digit. With no digit there it returns 0 and does not move, so the
// literal expected next reports the problem.
std::size_t read_number(const std::string& text, std::size_t& at) {
    std::size_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<std::size_t>(text[at] - '0');
        ++at;
    }
    return value;
}

// Advances at only on a match. at must not exceed text.size(), because compare throws
// std::out_of_range beyond it.
bool expect_at(const std::string& text, std::size_t& at, const std::string& literal) {
    if (text.compare(at, literal.size(), literal) != 0) {
        ADD_FAILURE() << "expected '" << literal << "' at byte " << at << ", found '"
                      << text.substr(at, literal.size()) << "'";
        return false;
    }
    at += literal.size();
    return true;
}

}  // namespace

PdfStructure check_pdf_structure(const std::string& bytes) {
    PdfStructure pdf;
    EXPECT_EQ(bytes.substr(0, 15), std::string("%PDF-1.4\n%\xC7\xEC\x8F\xA2\n", 15));
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << "no carriage returns anywhere";
    const std::string tail = "\n%%EOF";
    EXPECT_TRUE(bytes.size() > tail.size() &&
                bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0)
        << "file ends right after %%EOF";

    // Searching from the end picks the final startxref even if the word also occurs earlier, for
    // example inside a stream.
    const std::size_t startxref = bytes.rfind("startxref\n");
    if (startxref == std::string::npos) {
        ADD_FAILURE() << "no startxref";
        return pdf;
    }
    std::size_t at = startxref + 10;
    pdf.xref_offset = read_number(bytes, at);
    at = pdf.xref_offset;
    if (!expect_at(bytes, at, "xref\n0 ")) return pdf;
    // The count includes the free entry 0, so "0 6" announces five objects and the loop below
    // starts at 1.
    const std::size_t entries = read_number(bytes, at);
    if (!expect_at(bytes, at, "\n0000000000 65535 f \n")) return pdf;
    for (std::size_t i = 1; i < entries; ++i) {
        // An entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a space and a
        // newline.
        const std::string entry = bytes.substr(at, 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n")))
            << "entry " << i << ": '" << entry << "'";
        pdf.object_offsets.push_back(std::stoull(entry.substr(0, 10)));
        at += 20;
    }
    if (!expect_at(bytes, at, "trailer\n<< /Size ")) return pdf;
    pdf.size_entry = read_number(bytes, at);
    EXPECT_EQ(pdf.size_entry, entries);
    if (!expect_at(bytes, at, " /Root 1 0 R >>\nstartxref\n")) return pdf;
    // Parsing forward from the table must end at the very digits read first, which proves that
    // nothing lies between the trailer and the final startxref.
    EXPECT_EQ(at, startxref + 10);

    // Object 1 starts right after the 15-byte header checked above.
    std::size_t expected_offset = 15;
    for (std::size_t i = 0; i < pdf.object_offsets.size(); ++i) {
        std::size_t offset = pdf.object_offsets[i];
        EXPECT_EQ(offset, expected_offset) << "object " << i + 1 << " follows the previous one";
        std::size_t pos = offset;
        if (!expect_at(bytes, pos, std::to_string(i + 1) + " 0 obj\n")) return pdf;
        const std::size_t end = bytes.find("\nendobj\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "object " << i + 1 << " has no endobj";
            return pdf;
        }
        std::string body = bytes.substr(pos, end - pos);
        if (body.rfind("<< /Length ", 0) == 0) {
            // 11 is the length of "<< /Length ", so p starts on the first digit.
            std::size_t p = 11;
            const std::size_t length = read_number(body, p);
            if (expect_at(body, p, " >>\nstream\n")) {
                // The data must run straight into "endstream". With /Length 5, p is 23 after the
                // stream keyword and the body must hold 23 + 5 + 9 = 37 bytes.
                EXPECT_EQ(body.size(), p + length + std::string("endstream").size())
                    << "/Length of object " << i + 1;
                EXPECT_EQ(body.substr(p + length), "endstream");
                pdf.streams.push_back(body.substr(p, length));
            }
        }
        pdf.objects.push_back(std::move(body));
        // "\nendobj\n" is 8 bytes, so this is where the next object, or the table after the last
        // one, has to begin.
        expected_offset = end + 8;
    }
    EXPECT_EQ(pdf.xref_offset, expected_offset) << "xref follows the last object";
    return pdf;
}

// Deletes what an earlier run left, so a name must belong to one test only.
fs::path fresh_test_folder(const std::string& name) {
    fs::path folder = fs::path(KESTROVA_TEST_OUTPUT_DIR) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A quote inside the text closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// exit_code stays -1 when the pipe cannot be opened, and is also -1 when the shell ends by a
// signal. Error output is merged into output.
ToolRun run_tool(const std::string& command_line) {
    ToolRun run;
    FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        run.output.append(chunk.data(), got);
    }
    int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void expect_qpdf_clean(const fs::path& pdf) {
    ToolRun run = run_tool("qpdf --check " + shell_quote(pdf.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("No syntax or stream encoding errors found"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
}

std::string pdf_text(const fs::path& pdf) {
    ToolRun run = run_tool("pdftotext -layout " + shell_quote(pdf.string()) + " -");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

int pdf_page_count(const fs::path& pdf) {
    ToolRun run = run_tool("pdfinfo " + shell_quote(pdf.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::smatch match;
    if (std::regex_search(run.output, match, std::regex("Pages:\\s+([0-9]+)"))) {
        return std::stoi(match[1]);
    }
    return -1;
}

// With -singlefile the tool adds no page number, so the name is predictable. Appending ".png"
// keeps dots in the stem: "a.b" gives "a.b.png".
fs::path render_first_page(const fs::path& pdf, const fs::path& png_stem, int dpi) {
    ToolRun run = run_tool("pdftoppm -png -singlefile -f 1 -l 1 -r " + std::to_string(dpi) + " " +
                           shell_quote(pdf.string()) + " " + shell_quote(png_stem.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    fs::path png = png_stem;
    png += ".png";
    EXPECT_TRUE(fs::exists(png));
    return png;
}

}  // namespace kestrova::testing
