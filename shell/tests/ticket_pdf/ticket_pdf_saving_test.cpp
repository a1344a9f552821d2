/*
 * Runs the ticket PDF commands through the headless application and checks the reply, the files on
 * disk, the dialog requests and the log lines. Each test uses the fixture's own empty home folder
 * and a local time of -03:00, which makes default folders and time stamps predictable. One command
 * saves directly to a given or default folder under a free name; the other first asks the fake
 * dialog, whose answer must be set before the call. Refused requests are checked for leaving the
 * home folder untouched.
 */
#include "ticket_pdf/ticket_pdf_saving.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../printer/log_capture.hpp"
#include "pdf_saving_fixture.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fresh_test_folder;
using testing::read_bytes;
using testing::write_bytes;

// Builds a complete valid ticket that tests alter in one place. The default time 21:25:36Z becomes
// the stamp 20261214_182536 in the fixture's zone, and two items at 1500 agree with the subtotal
// and total of 3000.
json ticket_json(const std::string& category = "ventas",
                 const std::string& issued_at = "2026-12-14T21:25:36Z") {
    return json{{"ticketId", "T-7"},
                {"paperWidthMm", 80u},
                {"fileNameCategory", category},
                {"documentTitle", ""},
                {"businessName", "Kiosco Sur"},
                {"title", "Ticket de venta"},
                {"issuedAtIso", issued_at},
                {"headerLines", json::array()},
                {"items",
                 json::array({json{
                     {"name", "Agua"}, {"quantity", 2}, {"unitPrice", 1500}, {"subtotal", 3000}}})},
                {"totals", json::array({json{{"label", "Total"}, {"amount", 3000}}})},
                {"paymentLines", json::array()},
                {"footerLines", json::array()}};
}

using TicketPdfSaving = testing::PdfSavingTest;
using testing::names_in;

TEST_F(TicketPdfSaving, DefaultNameFromCategoryAndLocalStamp) {
    printer::TicketPrintRequest ticket;
    ticket.file_name_category = "ventas";
    ticket.issued_at_iso = "2026-12-14T21:25:36Z";
    EXPECT_EQ(default_ticket_pdf_name(ticket), "ticket_ventas_20261214_182536.pdf");
    ticket.file_name_category = "caja";
    ticket.issued_at_iso = "ayer";
    EXPECT_EQ(default_ticket_pdf_name(ticket), "ticket_caja_fecha_hora.pdf");
    // The slash and blanks are removed, so a category cannot add a folder level to the file name.
    ticket.file_name_category = " x/y ";
    EXPECT_EQ(default_ticket_pdf_name(ticket), "ticket_xy_fecha_hora.pdf");
    // Nothing remains of this category after filtering, so the name falls back to ventas.
    ticket.file_name_category = "\xC3\xB1";
    EXPECT_EQ(default_ticket_pdf_name(ticket), "ticket_ventas_fecha_hora.pdf");
    // The filter keeps letter case, digits, hyphens and underscores and removes the blank.
    EXPECT_EQ(filter_file_category("Caja-1_b c"), "Caja-1_bc");
}

TEST_F(TicketPdfSaving, SameTicketThreeTimesGivesTheNameThenTwoThenThree) {
    const fs::path folder = home_ / "pdfs";
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // The snake_case key carries a different folder to show that only outputDirectory is read.
        auto reply = call("save_ticket_pdf_to_directory", json{{"request", ticket_json()},
                                                               {"outputDirectory", folder.string()},
                                                               {"output_directory", "/no/se/lee"}});
        // A failed reply holds a plain message string, and indexing that by key would throw, so
        // the test stops here first.
        ASSERT_TRUE(reply.ok) << reply.value;
        paths.push_back(reply.value["filePath"]);
        EXPECT_EQ(reply.value["ticketId"], "T-7");
        // Comparing the serialized text tells 80.0 from the integer 80, which a numeric comparison
        // would treat as equal.
        EXPECT_EQ(reply.value["pageWidthMm"].dump(), "80.0");
        EXPECT_EQ(reply.value["pageHeightMm"].dump(), "70.0");
        EXPECT_EQ(reply.value["message"], "Ticket T-7 guardado en " + paths.back() + ".");
    }
    const std::string stem = (folder / "ticket_ventas_20261214_182536").string();
    EXPECT_EQ(paths, (std::vector<std::string>{stem + ".pdf", stem + "_2.pdf", stem + "_3.pdf"}));
    // The numbered copies are checked as well, so each save must have produced a complete PDF.
    for (const auto& path : paths) testing::expect_qpdf_clean(path);
    EXPECT_NE(testing::pdf_text(paths[0]).find("2 x Agua"), std::string::npos);
}

// Each category is saved twice, once with null and once with blanks as the folder, and both must
// lead to the same default folder.
TEST_F(TicketPdfSaving, WithoutAFolderTheCategoryDefaultFolderIsCreated) {
    struct Case {
        const char* category;
        const char* folder;
        const char* name_category;
    };
    // "stock" has a default folder of its own in default_pdf_output_dir, yet a ticket with that
    // category is filed under ventas, in both folder and file name.
    for (Case c : {Case{" CAJA ", "caja", "caja"}, Case{"Fiado", "fiado", "fiado"},
                   Case{"stock", "ventas", "ventas"}, Case{"", "ventas", "ventas"}}) {
        for (json folder_arg : {json(nullptr), json("   ")}) {
            auto reply =
                call("save_ticket_pdf_to_directory",
                     json{{"request", ticket_json(c.category)}, {"outputDirectory", folder_arg}});
            ASSERT_TRUE(reply.ok) << reply.value;
            const fs::path folder = home_ / "Documents" / "kestrova" / c.folder;
            EXPECT_EQ(fs::path(reply.value["filePath"].get<std::string>()).parent_path(), folder);
            // rfind with position 0 tests only for a prefix, which lets the second save of a case
            // carry its _2 suffix.
            EXPECT_EQ(fs::path(reply.value["filePath"].get<std::string>())
                          .filename()
                          .string()
                          .rfind(std::string("ticket_") + c.name_category + "_20261214_182536", 0),
                      0u)
                << c.category;
        }
    }
    // Without the key at all it behaves like null.
    auto reply = call("save_ticket_pdf_to_directory", json{{"request", ticket_json("caja")}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // The loop has already saved two caja tickets, so this third one gets _3.
    EXPECT_EQ(reply.value["filePath"],
              (home_ / "Documents/kestrova/caja/ticket_caja_20261214_182536_3.pdf").string());
}

TEST_F(TicketPdfSaving, ConfiguredPathThatIsAFileFailsAndWritesNothing) {
    const fs::path file = home_ / "no-es-carpeta.pdf";
    write_bytes(file, "contenido");
    auto reply = call("save_ticket_pdf_to_directory",
                      json{{"request", ticket_json()}, {"outputDirectory", file.string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              "La ruta configurada para PDFs no es una carpeta: '" + file.string() + "'.");
    // The listing shows that the refusal created neither a folder nor a PDF beside the file.
    EXPECT_EQ(names_in(home_), std::vector<std::string>{"no-es-carpeta.pdf"});
    EXPECT_EQ(read_bytes(file), "contenido");
}

TEST_F(TicketPdfSaving, AFolderWithANulIsRefusedAndNothingIsWritten) {
    // Cut at the NUL, the folder would be home_ itself.
    const std::string folder = home_.string() + std::string("\0/otra", 6);
    auto reply = call("save_ticket_pdf_to_directory",
                      json{{"request", ticket_json()}, {"outputDirectory", folder}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "La ruta contiene un caracter nulo y no se puede usar.");
    EXPECT_TRUE(names_in(home_).empty());
}

TEST_F(TicketPdfSaving, MissingNestedFolderIsCreatedAndUncreatableOneFails) {
    // Three missing levels are created in a single save.
    auto reply = call(
        "save_ticket_pdf_to_directory",
        json{{"request", ticket_json()}, {"outputDirectory", (home_ / "a" / "b" / "c").string()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(names_in(home_ / "a" / "b" / "c").size(), 1u);

    // A file in place of a parent folder makes creation fail, and the system error is passed on in
    // the reply.
    write_bytes(home_ / "archivo", "x");
    reply = call("save_ticket_pdf_to_directory",
                 json{{"request", ticket_json()},
                      {"outputDirectory", (home_ / "archivo" / "sub").string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "No se pudo crear la carpeta de PDFs '" +
                               (home_ / "archivo" / "sub").string() +
                               "': Not a directory (os error 20)");
}

// Sends requests that must be rejected before a dialog opens or a folder is created. Both commands
// refuse a ticket without usable items, and bad arguments produce a message naming the field at
// fault.
TEST_F(TicketPdfSaving, RefusedTicketsTouchNoDialogAndNoFolder) {
    json no_items = ticket_json();
    // An item whose name is blank does not count, so this ticket is treated as empty although the
    // array has one element.
    no_items["items"] =
        json::array({json{{"name", "  "}, {"quantity", 1}, {"unitPrice", 1}, {"subtotal", 1}}});
    auto reply = call("save_ticket_pdf", json{{"request", no_items}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "El ticket no tiene items para imprimir.");
    reply = call("save_ticket_pdf_to_directory", json{{"request", no_items}});
    EXPECT_EQ(reply.value, "El ticket no tiene items para imprimir.");
    EXPECT_TRUE(dialogs_->save_requests().empty());
    EXPECT_TRUE(names_in(home_).empty());

    // The folder is valid but the ticket is absent, so the message has to name both the missing
    // argument and the command.
    reply = call("save_ticket_pdf_to_directory", json{{"outputDirectory", home_.string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("request"), std::string::npos);
    EXPECT_NE(reply.value.get<std::string>().find("save_ticket_pdf_to_directory"),
              std::string::npos);
    reply = call("save_ticket_pdf", json{{"request", nullptr}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("request"), std::string::npos);
    // A number is not accepted as a folder; unlike null or blanks, it does not fall back to the
    // default.
    reply = call("save_ticket_pdf_to_directory",
                 json{{"request", ticket_json()}, {"outputDirectory", 5}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("outputDirectory"), std::string::npos);
    EXPECT_TRUE(dialogs_->save_requests().empty());
    EXPECT_TRUE(names_in(home_).empty());
}

TEST_F(TicketPdfSaving, DialogIsAskedWithTitleNameAndFilter) {
    // The answer has a txt extension, so the saved path must end in recibo.pdf rather than repeat
    // the answer.
    dialogs_->answer_with(home_ / "recibo.txt");
    auto reply = call("save_ticket_pdf", json{{"request", ticket_json()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    auto requests = dialogs_->save_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Guardar ticket PDF");
    EXPECT_EQ(requests[0].file_name,
              std::optional<std::string>("ticket_ventas_20261214_182536.pdf"));
    // No starting folder is suggested; the request carries only a file name.
    EXPECT_FALSE(requests[0].directory.has_value());
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "PDF");
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(reply.value["filePath"], (home_ / "recibo.pdf").string());
    testing::expect_qpdf_clean(home_ / "recibo.pdf");
}

TEST_F(TicketPdfSaving, DialogReplacesTheChosenFileOnly) {
    // The upper-case extension already counts as pdf, so the chosen path is kept exactly and its
    // file is replaced.
    write_bytes(home_ / "recibo.PDF", "viejo");
    dialogs_->answer_with(home_ / "recibo.PDF");
    auto reply = call("save_ticket_pdf", json{{"request", ticket_json()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["filePath"], (home_ / "recibo.PDF").string());
    EXPECT_EQ(read_bytes(home_ / "recibo.PDF").substr(0, 8), "%PDF-1.4");

    // Typed without its extension: recibo.pdf (lower case) is a different name, and free.
    write_bytes(home_ / "otro.pdf", "no elegido");
    // Adding the extension leads to otro.pdf, which exists but was not picked, so the save moves
    // on to otro_2.pdf.
    dialogs_->answer_with(home_ / "otro");
    reply = call("save_ticket_pdf", json{{"request", ticket_json()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["filePath"], (home_ / "otro_2.pdf").string());
    EXPECT_EQ(read_bytes(home_ / "otro.pdf"), "no elegido");
}

// Cancelling is not a failure: the reply is ok with a null value, so the page can tell it from an
// error message. The capture has to exist before the call to receive the log line.
TEST_F(TicketPdfSaving, CancelledDialogAnswersNullLogsAndWritesNothing) {
    printer::test::LogCapture log;
    dialogs_->answer_with(std::nullopt);
    auto reply = call("save_ticket_pdf", json{{"request", ticket_json()}});
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO kestrova_desktop_lib::ticket_pdf [TicketPDF] Exportacion "
                               "cancelada por el usuario. ticket_id=T-7"});
    EXPECT_TRUE(names_in(home_).empty());
}

TEST_F(TicketPdfSaving, SavesAreLogged) {
    printer::test::LogCapture log;
    dialogs_->answer_with(home_ / "a.pdf");
    ASSERT_TRUE(call("save_ticket_pdf", json{{"request", ticket_json()}}).ok);
    ASSERT_TRUE(call("save_ticket_pdf_to_directory",
                     json{{"request", ticket_json()}, {"outputDirectory", home_.string()}})
                    .ok);
    // The lines must appear in call order, and the wording separates a save through the dialog
    // from one without it. Each line gives the path actually written.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO kestrova_desktop_lib::ticket_pdf [TicketPDF] Ticket 'T-7' guardado en '" +
                      (home_ / "a.pdf").string() + "'.",
                  "INFO kestrova_desktop_lib::ticket_pdf [TicketPDF] Ticket 'T-7' guardado sin "
                  "dialogo en '" +
                      (home_ / "ticket_ventas_20261214_182536.pdf").string() + "'."}));
}

// Width 57 falls back to 80, while 58 is supported and kept. Both saves use the same folder, and
// the second succeeds because it takes a numbered name.
TEST_F(TicketPdfSaving, UnsupportedPaperWidthIsSavedAsEighty) {
    json ticket = ticket_json();
    ticket["paperWidthMm"] = 57u;
    auto reply = call("save_ticket_pdf_to_directory",
                      json{{"request", ticket}, {"outputDirectory", home_.string()}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["pageWidthMm"].dump(), "80.0");
    ticket["paperWidthMm"] = 58u;
    reply = call("save_ticket_pdf_to_directory",
                 json{{"request", ticket}, {"outputDirectory", home_.string()}});
    EXPECT_EQ(reply.value["pageWidthMm"].dump(), "58.0");
}

TEST_F(TicketPdfSaving, DefaultFoldersCommand) {
    auto reply = call("desktop_get_default_pdf_output_directories", json::object());
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.size(), 6u);
    EXPECT_EQ(reply.value["stock"], (home_ / "Documents/kestrova/stock").string());
    // The command only reports the six paths, so the home folder stays empty.
    EXPECT_TRUE(names_in(home_).empty());
}

}  // namespace
}  // namespace kestrova
