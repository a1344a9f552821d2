/*
 * Drives the two report-saving commands through the shared PDF fixture, from JSON request to file
 * on disk. One command writes into a configured or default folder, the other asks a fake dialog
 * for the path. The tests compare the reply, the files left under the temporary home and, for the
 * dialog, the log. Expected names carry local time, so 12:34:56Z in the sample report appears as
 * 093456.
 */
#include "report_pdf/report_pdf_saving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "../printer/log_capture.hpp"
#include "../ticket_pdf/pdf_saving_fixture.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Has the keys of a report with blank values, so a test that starts from it exercises the defaults
// and not the handling of absent keys.
json blank_report() {
    return json{
        {"reportType", " "},      {"fileNameCategory", ""},    {"title", ""},
        {"generatedAtIso", ""},   {"metadata", json::array()}, {"summaryCards", json::array()},
        {"notes", json::array()}, {"warnings", json::array()}, {"tables", json::array()}};
}

// The fixed timestamp makes the file name predictable, which lets tests compare whole paths.
json sales_report(const std::string& category) {
    json report = blank_report();
    report["reportType"] = "ventas_diarias";
    report["fileNameCategory"] = category;
    report["title"] = "Ventas del dia";
    report["generatedAtIso"] = "2024-05-01T12:34:56Z";
    report["tables"] =
        json::array({json{{"title", "Detalle"},
                          {"columns", {"Producto", "Total"}},
                          {"rows", json::array({json::array({"Agua", "$ 3.000"})})}}});
    return report;
}

using ReportPdfSaving = testing::PdfSavingTest;
using testing::names_in;

TEST_F(ReportPdfSaving, FileNamesFilterTheCategoryAndStampTheLocalTime) {
    printer::ReportPdfRequest report;
    report.file_name_category = "Ventas del dia";
    report.generated_at_iso = "2024-05-01T09:34:56-03:00";
    // Letters are lowered and spaces dropped, with nothing put in their place.
    EXPECT_EQ(default_report_pdf_name(report), "reporte_ventasdeldia_20240501_093456.pdf");
    report.file_name_category = "M\xC3\xA9tricas 2024";
    // The two bytes of the accented letter are dropped, not turned into a plain e, hence
    // "mtricas".
    EXPECT_EQ(default_report_pdf_name(report), "reporte_mtricas2024_20240501_093456.pdf");
    report.file_name_category = "\xC3\xB1\xC3\xA1";
    report.generated_at_iso = "no es fecha";
    // Nothing of this category survives the filter, so "reporte" takes its place, and a date that
    // can't be read becomes the words fecha_hora.
    EXPECT_EQ(default_report_pdf_name(report), "reporte_reporte_fecha_hora.pdf");
}

TEST_F(ReportPdfSaving, BlankReportGoesToTheVentasFolderUnderFreeNames) {
    std::vector<std::string> names;
    // Saving the same blank report three times in a row makes the default names likely to collide,
    // since the stamp is the current time to the second.
    for (int i = 0; i < 3; ++i) {
        auto reply = call("save_report_pdf_to_directory", json{{"request", blank_report()}});
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["reportType"], "report");
        EXPECT_EQ(reply.value["pageCount"], 1);
        const fs::path path = reply.value["filePath"].get<std::string>();
        // The blank category becomes "reporte" in the file name, yet the folder is ventas: the
        // name and the folder are chosen separately.
        EXPECT_EQ(path.parent_path(), home_ / "Documents" / "kestrova" / "ventas");
        EXPECT_EQ(reply.value["message"], "Reporte guardado en " + path.string() + ".");
        names.push_back(path.filename().string());
        testing::expect_qpdf_clean(path);
    }
    // Within the same second the later saves number themselves (or land in the next second).
    const std::regex first(R"(reporte_reporte_\d{8}_\d{6}\.pdf)");
    EXPECT_TRUE(std::regex_match(names[0], first)) << names[0];
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
    // The first 31 characters are the name up to the seconds: 16 for "reporte_reporte_", 8 for the
    // date, 1 underscore and 6 for the time. If two saves share them, the second must end in _2.
    if (names[1].substr(0, 31) == names[0].substr(0, 31)) {
        EXPECT_EQ(names[1], names[0].substr(0, 31) + "_2.pdf");
    }
}

// The spaces given as outputDirectory count as no folder configured, so the file goes to the
// default place, in the subfolder that belongs to the category. "Caja" is lowered to caja in both
// parts of the path.
TEST_F(ReportPdfSaving, CategoryChoosesTheFolderAndTheName) {
    auto reply = call("save_report_pdf_to_directory",
                      json{{"request", sales_report("Caja")}, {"outputDirectory", "   "}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["filePath"],
              (home_ / "Documents/kestrova/caja/reporte_caja_20240501_093456.pdf").string());
    const std::string text = testing::pdf_text(reply.value["filePath"].get<std::string>());
    for (const char* line : {"Ventas del dia", "Generado: 01/05/2024 09:34:56", "Detalle",
                             "Producto", "Agua", "$ 3.000", "Pagina 1"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(ReportPdfSaving, ConfiguredFolderMustBeAFolder) {
    testing::write_bytes(home_ / "archivo", "x");
    auto reply = call("save_report_pdf_to_directory",
                      json{{"request", sales_report("ventas")},
                           {"outputDirectory", (home_ / "archivo").string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "La ruta configurada para PDFs no es una carpeta: '" +
                               (home_ / "archivo").string() + "'.");
    // The file standing in the way is still the sole entry, so the command did not fall back to
    // the default folder under home.
    EXPECT_EQ(names_in(home_), std::vector<std::string>{"archivo"});

    reply = call("save_report_pdf_to_directory",
                 json{{"request", sales_report("ventas")},
                      {"outputDirectory", (home_ / "nuevo" / "sub").string()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // Neither nuevo nor sub existed: missing parent folders are created on the way.
    EXPECT_EQ(names_in(home_ / "nuevo" / "sub"),
              std::vector<std::string>{"reporte_ventas_20240501_093456.pdf"});
}

TEST_F(ReportPdfSaving, AFolderWithANulIsRefusedAndNothingIsWritten) {
    // Cut at the NUL, the folder would be home_ itself.
    const std::string folder = home_.string() + std::string("\0/otra", 6);
    auto reply = call("save_report_pdf_to_directory",
                      json{{"request", sales_report("ventas")}, {"outputDirectory", folder}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "La ruta contiene un caracter nulo y no se puede usar.");
    EXPECT_TRUE(names_in(home_).empty());
}

// Three calls share one log, so the comparison at the end depends on their order: a replaced
// extension, a kept one, then a cancelled dialog.
TEST_F(ReportPdfSaving, DialogRoadExtensionCancelAndLog) {
    printer::test::LogCapture log;
    dialogs_->answer_with(home_ / "informe.txt");
    auto reply = call("save_report_pdf", json{{"request", sales_report("ventas")}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // The chosen .txt is replaced by .pdf, not followed by it.
    EXPECT_EQ(reply.value["filePath"], (home_ / "informe.pdf").string());
    // Read before the later calls, while a single request has been recorded; the dialog hands out
    // a copy of its list.
    auto requests = dialogs_->save_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Guardar reporte PDF");
    EXPECT_EQ(requests[0].file_name,
              std::optional<std::string>("reporte_ventas_20240501_093456.pdf"));
    EXPECT_EQ(requests[0].filters.at(0).name, "PDF");
    EXPECT_EQ(requests[0].filters.at(0).extensions, std::vector<std::string>{"pdf"});

    dialogs_->answer_with(home_ / "Informe.PDF");
    reply = call("save_report_pdf", json{{"request", sales_report("ventas")}});
    // The extension is compared without regard to case, so .PDF stays as the user typed it.
    EXPECT_EQ(reply.value["filePath"], (home_ / "Informe.PDF").string());

    dialogs_->answer_with(std::nullopt);
    reply = call("save_report_pdf", json{{"request", sales_report("ventas")}});
    // Cancelling is a success with a null value, which tells the caller apart from a failed save.
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO kestrova_desktop_lib::report_pdf [ReportPDF] Reporte 'ventas_diarias' "
                  "guardado en '" +
                      (home_ / "informe.pdf").string() + "'. pages=1",
                  "INFO kestrova_desktop_lib::report_pdf [ReportPDF] Reporte 'ventas_diarias' "
                  "guardado en '" +
                      (home_ / "Informe.PDF").string() + "'. pages=1",
                  "INFO kestrova_desktop_lib::report_pdf [ReportPDF] Exportacion cancelada por "
                  "el usuario. report_type=ventas_diarias"}));
    // The two names differ in case alone, so this needs a file system that tells case apart;
    // elsewhere the second save would land on the first file.
    EXPECT_EQ(names_in(home_), (std::vector<std::string>{"Informe.PDF", "informe.pdf"}));
}

TEST_F(ReportPdfSaving, UndecodableReportsFailBeforeAnyWork) {
    auto reply = call("save_report_pdf", json::object());
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("request"), std::string::npos);
    json bad = sales_report("ventas");
    // Cells must be strings: a bare number in a single cell is enough to refuse the whole report.
    bad["tables"][0]["rows"][0][1] = 3000;
    reply = call("save_report_pdf_to_directory", json{{"request", bad}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("save_report_pdf_to_directory"),
              std::string::npos);
    // The first call would have opened the dialog and the second would have created a folder, so
    // both being absent shows that decoding comes first.
    EXPECT_TRUE(dialogs_->save_requests().empty());
    EXPECT_TRUE(names_in(home_).empty());
}

}  // namespace
}  // namespace kestrova
