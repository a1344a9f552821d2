/*
 * Pins how JSON requests become ticket and report records, and how answer records become JSON
 * text. The decoding tests parse a literal or edit a copy of the shared sample ticket, then check
 * the decoded fields or the reason for refusal. Decoding judges only shape, type and range: blank
 * texts, odd paper widths and empty lists pass through for normalisation to handle later. The
 * writing tests compare complete texts, so key order, spacing and escapes count as part of the
 * contract, and a reworded Spanish message fails here even if decoding still works.
 */
#include "printer/print_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ticket_fixtures.hpp"

namespace kestrova::printer {
namespace {

using nlohmann::json;

// Texts arrive untouched: the padding around the printer name, category and title survives, and so
// does the header line holding one space. normalize_ticket_request does the trimming, so cleaning
// during decoding would break this test.
TEST(TicketDecoding, ObjectFormReadsEveryField) {
    auto decoded = decode_ticket_print_request(json::parse(test::kSampleTicketJson));
    // Stops the test on failure, because the reference bound below needs a decoded record.
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    const auto& t = *decoded;
    EXPECT_EQ(t.ticket_id, "V-0001");
    EXPECT_EQ(t.printer_name, std::optional<std::string>("  Caja 1  "));
    EXPECT_EQ(t.paper_width_mm, 58);
    EXPECT_EQ(t.file_name_category, " CAJA ");
    EXPECT_EQ(t.document_title, "");
    EXPECT_EQ(t.business_name, "Almacen Peña");
    EXPECT_EQ(t.title, "  Ticket de venta ");
    EXPECT_EQ(t.issued_at_iso, "2026-03-05T23:07:09Z");
    EXPECT_EQ(t.header_lines, (std::vector<std::string>{"Cliente: mostrador", " ", "Mesa 4"}));
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].name, "Agua");
    EXPECT_EQ(t.items[0].quantity, 2.0);
    // The first item has no quantityLabel key and the second has one. A label does not replace the
    // number, so the second item carries both "1,5 kg" and 1.5.
    EXPECT_FALSE(t.items[0].quantity_label.has_value());
    EXPECT_EQ(t.items[0].subtotal, 3000.0);
    EXPECT_EQ(t.items[1].quantity_label, std::optional<std::string>("1,5 kg"));
    EXPECT_EQ(t.items[1].quantity, 1.5);
    ASSERT_EQ(t.totals.size(), 1u);
    EXPECT_EQ(t.totals[0].label, "Total");
    EXPECT_EQ(t.payment_lines, (std::vector<std::string>{"Efectivo: $5000.00"}));
    EXPECT_EQ(t.footer_lines, (std::vector<std::string>{"Gracias por su compra"}));
}

// In the array form a value's position decides its field. The null holds the third place,
// quantityLabel, so that 150 and 300 land in unit_price and subtotal.
TEST(TicketDecoding, ArrayFormOfALineEqualsTheObjectForm) {
    auto from_array = decode_ticket_line_item(json::parse(R"(["Pan", 2, null, 150, 300])"));
    ASSERT_TRUE(from_array.ok()) << from_array.message();
    EXPECT_EQ(from_array->name, "Pan");
    EXPECT_EQ(from_array->quantity, 2.0);
    EXPECT_FALSE(from_array->quantity_label.has_value());
    EXPECT_EQ(from_array->unit_price, 150.0);
    EXPECT_EQ(from_array->subtotal, 300.0);

    auto whole_ticket = json::parse(test::kSampleTicketJson);
    json as_array = json::array();
    // This list must follow the record's field order, since the array carries no names. The items
    // inside stay objects, which shows that one request may mix both forms.
    for (const char* key : {"ticketId", "printerName", "paperWidthMm", "fileNameCategory",
                            "documentTitle", "businessName", "title", "issuedAtIso", "headerLines",
                            "items", "totals", "paymentLines", "footerLines"}) {
        // On a non-const object operator[] inserts null for an unknown key instead of throwing. A
        // misspelt "printerName" in the list would therefore decode as an absent printer and go
        // unnoticed here.
        as_array.push_back(whole_ticket[key]);
    }
    auto decoded = decode_ticket_print_request(as_array);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->business_name, "Almacen Peña");
    EXPECT_EQ(decoded->items.size(), 2u);
}

// Absent and null both give an empty optional, while "" counts as a value that was sent.
// Normalisation is the step that later turns a blank printer name into no printer.
TEST(TicketDecoding, OptionalFieldsMayBeMissingOrNullButEmptyStaysEmpty) {
    auto ticket = json::parse(test::kSampleTicketJson);
    ticket.erase("printerName");
    EXPECT_FALSE(decode_ticket_print_request(ticket)->printer_name.has_value());
    ticket["printerName"] = nullptr;
    EXPECT_FALSE(decode_ticket_print_request(ticket)->printer_name.has_value());
    ticket["printerName"] = "";
    EXPECT_EQ(decode_ticket_print_request(ticket)->printer_name, std::optional<std::string>(""));
    // A quantity label is optional too, but in the array form it still needs its element.
    EXPECT_FALSE(decode_ticket_line_item(json::parse(R"(["Pan", 2, 150, 300])")).ok());
}

// The JSON parser already overwrites the earlier value when a key repeats, so the decoder sees
// just one label, "Total", and one amount, 2.
TEST(TicketDecoding, RepeatedKeyKeepsItsLastValue) {
    auto decoded = decode_ticket_summary_line(
        json::parse(R"({"label":"Subtotal","amount":1,"label":"Total","amount":2})"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->label, "Total");
    EXPECT_EQ(decoded->amount, 2.0);
}

// The parser stores these three amounts as different kinds: -12 as a signed integer, 1e3 as
// floating point and the largest one as an unsigned integer. Each must reach the double field.
TEST(TicketDecoding, NumbersOfEveryKindReadAsDoubles) {
    auto line = decode_ticket_summary_line(json::parse(R"({"label":"x","amount":-12})"));
    EXPECT_EQ(line->amount, -12.0);
    line = decode_ticket_summary_line(json::parse(R"({"label":"x","amount":1e3})"));
    EXPECT_EQ(line->amount, 1000.0);
    line =
        decode_ticket_summary_line(json::parse(R"({"label":"x","amount":18446744073709551615})"));
    // The input is 2^64 - 1, which needs 64 significant bits where a double has 53. The nearest
    // double is 2^64, hence the last digit 6 instead of 5.
    EXPECT_EQ(line->amount, 18446744073709551616.0);
}

// The width is kept as JSON text because 80, 80.0 and 8e1 are equal as numbers but differ in kind
// once parsed. The value matters only when ok is true, and reason_part only when it is false.
struct WidthCase {
    const char* written;
    bool ok;
    std::uint16_t value;
    const char* reason_part;
};

class PaperWidthDecoding : public ::testing::TestWithParam<WidthCase> {};

// Each row replaces the width in an otherwise valid ticket, so the width alone decides the
// outcome.
TEST_P(PaperWidthDecoding, WholeNumbersWithoutFractionOrExponentOnly) {
    const auto& c = GetParam();
    auto ticket = json::parse(test::kSampleTicketJson);
    ticket["paperWidthMm"] = json::parse(c.written);
    auto decoded = decode_ticket_print_request(ticket);
    // Must hold before the branch below, which reads the record on success and the message on
    // failure.
    ASSERT_EQ(decoded.ok(), c.ok) << c.written;
    if (c.ok) {
        EXPECT_EQ(decoded->paper_width_mm, c.value);
    } else {
        EXPECT_NE(decoded.message().find(c.reason_part), std::string::npos) << decoded.message();
    }
}

// Type is judged before range. 80.0 and 8e1 are worth 80 but are stored as floating point, so they
// fail on type; -1 and 65536 are integers just outside 0 to 65535, so they fail on range. The
// width is not optional, so null is a type failure too.
INSTANTIATE_TEST_SUITE_P(Table, PaperWidthDecoding,
                         ::testing::Values(WidthCase{"80", true, 80, ""},
                                           WidthCase{"0", true, 0, ""},
                                           WidthCase{"65535", true, 65535, ""},
                                           WidthCase{"80.5", false, 0, "tipo invalido"},
                                           WidthCase{"80.0", false, 0, "tipo invalido"},
                                           WidthCase{"8e1", false, 0, "tipo invalido"},
                                           WidthCase{"\"80\"", false, 0, "tipo invalido"},
                                           WidthCase{"null", false, 0, "tipo invalido"},
                                           WidthCase{"-1", false, 0, "fuera de rango"},
                                           WidthCase{"65536", false, 0, "fuera de rango"}));

// The request is raw JSON text, and the name serves only to identify the row in test output.
struct FailureCase {
    const char* name;
    const char* request;
    const char* expected;  // the whole reason
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing row would be shown as the raw bytes of its three pointers.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TicketDecodingFailure : public ::testing::TestWithParam<FailureCase> {};

// A request may hold several faults, but the message must equal a single reason. The row
// "byte_order_wins" has two wrong types and many absent fields, yet only the number 2 is reported.
TEST_P(TicketDecodingFailure, ReportsTheFirstFailureOnly) {
    const auto& c = GetParam();
    auto decoded = decode_ticket_print_request(json::parse(c.request));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.message(), c.expected);
}

// The rows fix the order of the checks. Present keys are visited in byte order, but absent ones
// are named in record order: for {} that is ticketId, although businessName sorts first. An empty
// array has no element that could fail, so its length is reported, while [1] fails on the element
// itself. Faults inside items give the inner reason alone, with no index or path.
INSTANTIATE_TEST_SUITE_P(
    Table, TicketDecodingFailure,
    ::testing::Values(
        FailureCase{"empty_object", "{}", "falta el campo 'ticketId'"},
        FailureCase{"empty_array", "[]",
                    "largo invalido: la lista tiene 0 elementos y el registro TicketPrintRequest "
                    "tiene 13 campos"},
        FailureCase{"null", "null",
                    "tipo invalido: se recibio null, se esperaba el registro TicketPrintRequest"},
        FailureCase{"string", R"("ticket")",
                    "tipo invalido: se recibio texto \"ticket\", se esperaba el registro "
                    "TicketPrintRequest"},
        // businessName comes before ticketId in byte order, so it is the one reported.
        FailureCase{"byte_order_wins", R"({"ticketId":1,"businessName":2})",
                    "tipo invalido: se recibio numero 2, se esperaba un texto"},
        // A missing field is reported only when every present value decodes.
        FailureCase{"missing_only_after_values", R"({"title":7})",
                    "tipo invalido: se recibio numero 7, se esperaba un texto"},
        FailureCase{"case_counts", R"({"TicketId":"x"})", "falta el campo 'ticketId'"},
        FailureCase{"nested_has_no_path",
                    R"({"ticketId":"a","paperWidthMm":80,"fileNameCategory":"","documentTitle":"",
                        "businessName":"","title":"","issuedAtIso":"","headerLines":[],
                        "items":[{"name":"a","quantity":1,"unitPrice":1,"subtotal":1},
                                 {"quantity":1,"unitPrice":1,"subtotal":1}],
                        "totals":[],"paymentLines":[],"footerLines":[]})",
                    "falta el campo 'name'"},
        FailureCase{"items_null",
                    R"({"ticketId":"a","paperWidthMm":80,"fileNameCategory":"","documentTitle":"",
                        "businessName":"","title":"","issuedAtIso":"","headerLines":[],
                        "items":null,"totals":[],"paymentLines":[],"footerLines":[]})",
                    "tipo invalido: se recibio null, se esperaba una lista"},
        FailureCase{"quantity_as_text",
                    R"({"ticketId":"a","paperWidthMm":80,"fileNameCategory":"","documentTitle":"",
                        "businessName":"","title":"","issuedAtIso":"","headerLines":[],
                        "items":[{"name":"a","quantity":"2","unitPrice":1,"subtotal":1}],
                        "totals":[],"paymentLines":[],"footerLines":[]})",
                    "tipo invalido: se recibio texto \"2\", se esperaba un numero"},
        FailureCase{"line_with_sixth_element",
                    R"({"ticketId":"a","paperWidthMm":80,"fileNameCategory":"","documentTitle":"",
                        "businessName":"","title":"","issuedAtIso":"","headerLines":[],
                        "items":[["Pan",2,null,150,300,1]],
                        "totals":[],"paymentLines":[],"footerLines":[]})",
                    "largo invalido: la lista tiene 6 elementos y el registro TicketLineItem "
                    "tiene 5 campos"},
        // In the array form the elements are read in order before the length is judged.
        FailureCase{"short_array_reads_elements_first", R"([1])",
                    "tipo invalido: se recibio numero 1, se esperaba un texto"}));

// Parsing 58 yields the unsigned integer kind, while assigning a C++ int yields the signed one, so
// the decoder has to accept both and still refuse a negative. 76 passes because decoding does not
// limit widths to the supported papers.
TEST(TicketDecoding, WidthBuiltInCodeDecodesLikeTheParsedOne) {
    auto ticket = json::parse(test::kSampleTicketJson);
    ticket["paperWidthMm"] = 76;  // the signed integer kind
    EXPECT_EQ(decode_ticket_print_request(ticket)->paper_width_mm, 76);
    ticket["paperWidthMm"] = -1;
    EXPECT_FALSE(decode_ticket_print_request(ticket).ok());
}

// Keys match by exact case, so "Items" is just another unknown key and its 5 does not disturb the
// real list. The contents of "extra" are not checked at all.
TEST(TicketDecoding, UnknownKeysArePassedOverWhateverTheirValue) {
    auto ticket = json::parse(test::kSampleTicketJson);
    ticket["extra"] = json::parse(R"({"deep":[1,2,{"x":null}]})");
    ticket["Items"] = 5;
    EXPECT_TRUE(decode_ticket_print_request(ticket).ok());
}

// An empty list is well formed at this stage. Normalisation is what refuses a ticket left with
// nothing to print.
TEST(TicketDecoding, EmptyItemsDecode) {
    auto ticket = json::parse(test::kSampleTicketJson);
    ticket["items"] = json::array();
    auto decoded = decode_ticket_print_request(ticket);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->items.empty());
}

// Reports follow the same rules as tickets. The absent field is again picked in record order,
// since fileNameCategory would come before reportType in byte order.
TEST(ReportDecoding, EmptyFormsNameTheFirstField) {
    EXPECT_EQ(decode_report_pdf_request(json::object()).message(), "falta el campo 'reportType'");
    EXPECT_EQ(decode_report_pdf_request(json::array()).message(),
              "largo invalido: la lista tiene 0 elementos y el registro ReportPdfRequest tiene 9 "
              "campos");
}

// Row lengths are not compared with the columns: the table has two columns and rows of one and
// three cells. The type of a cell is still enforced.
TEST(ReportDecoding, RowsOfAnyLengthButOnlyTexts) {
    const char* report = R"({"reportType":"caja","fileNameCategory":"caja","title":"Cierre",
        "generatedAtIso":"","metadata":[{"label":"Caja","value":"1"}],"summaryCards":[],
        "notes":["n"],"warnings":[],
        "tables":[{"title":"T","columns":["a","b"],"rows":[["1"],["1","2","3"]]}]})";
    auto decoded = decode_report_pdf_request(json::parse(report));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->tables.size(), 1u);
    // The longer row keeps its third cell instead of being cut to the two columns.
    EXPECT_EQ(decoded->tables[0].rows[1].size(), 3u);
    EXPECT_EQ(decoded->metadata[0].value, "1");

    auto with_number = json::parse(report);
    // Turns the first cell from the text "1" into the number 1, and the reason again names no
    // position.
    with_number["tables"][0]["rows"][0][0] = 1;
    EXPECT_EQ(decode_report_pdf_request(with_number).message(),
              "tipo invalido: se recibio numero 1, se esperaba un texto");
}

TEST(AnswerWriting, TicketPrintResultIsCompactInRecordOrder) {
    // The braces fill the members by position, so reordering the record's fields would silently
    // move these values.
    TicketPrintResult result{"Caja \"1\"",
                             "Kestrova - Ticket",
                             "V-1",
                             "2026-03-05T20:07:09-03:00",
                             58,
                             32,
                             "Ticket 'V-1' enviado a 'Caja \"1\"'.\n"};
    // Backslashes in a raw string are literal, so this expects escaped quotes and a newline
    // written as a backslash and an n. The three adjacent literals join with nothing between them.
    EXPECT_EQ(write_json(result),
              R"({"printerName":"Caja \"1\"","jobName":"Kestrova - Ticket","ticketId":"V-1",)"
              R"("printedAtIso":"2026-03-05T20:07:09-03:00","paperWidthMm":58,"lineWidth":32,)"
              R"("message":"Ticket 'V-1' enviado a 'Caja \"1\"'.\n"})");
    EXPECT_EQ(to_json_value(result)["lineWidth"], 32);
}

// A catalog without a default still writes the key, with null, so a reader can count on its
// presence.
TEST(AnswerWriting, CatalogWritesNullDefaultAndEmptyList) {
    EXPECT_EQ(write_json(PrinterCatalog{}), R"({"defaultPrinterName":null,"printers":[]})");
    // The default and the matching printer are spelled differently on purpose: the writer copies
    // each as given and does not reconcile them.
    PrinterCatalog catalog{"TERMICA 80", {{"barra", false}, {"Termica 80", true}}};
    EXPECT_EQ(
        write_json(catalog),
        R"({"defaultPrinterName":"TERMICA 80","printers":[{"name":"barra","isDefault":false},)"
        R"({"name":"Termica 80","isDefault":true}]})");
    EXPECT_EQ(to_json_value(catalog)["printers"][1]["isDefault"], true);
}

// The text is the shortest one that reads back as the same float, with ".0" added to whole values.
// JSON has no NaN or infinity, so those become null.
TEST(AnswerWriting, Float32IsShortestWithAFractionalDigit) {
    EXPECT_EQ(float32_json_text(80.0f), "80.0");
    EXPECT_EQ(float32_json_text(58.0f), "58.0");
    EXPECT_EQ(float32_json_text(210.0f), "210.0");
    EXPECT_EQ(float32_json_text(72.1f), "72.1");
    EXPECT_EQ(float32_json_text(143.25f), "143.25");
    EXPECT_EQ(float32_json_text(0.1f), "0.1");
    EXPECT_EQ(float32_json_text(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(float32_json_text(std::numeric_limits<float>::infinity()), "null");

    TicketPdfResult pdf{"V-1", "/tmp/ticket.pdf", 80.0f, 72.1f, "ok"};
    EXPECT_EQ(write_json(pdf),
              R"({"ticketId":"V-1","filePath":"/tmp/ticket.pdf","pageWidthMm":80.0,)"
              R"("pageHeightMm":72.1,"message":"ok"})");
    // The reply value carries the same figures, not the float widened digit for digit.
    auto value = to_json_value(pdf);
    // Compares dumped text because a numeric comparison would not show how many digits are
    // written. Widened to double, 72.1f would read about 72.0999985.
    EXPECT_EQ(value["pageWidthMm"].dump(), "80.0");
    EXPECT_EQ(value["pageHeightMm"].dump(), "72.1");
}

// The path holds one backslash, which JSON doubles. The page count is an integer and gets no ".0",
// unlike the millimetre sizes of the ticket result.
TEST(AnswerWriting, ReportResult) {
    EXPECT_EQ(write_json(ReportPdfResult{"caja", "C:\\x.pdf", 3, "listo"}),
              R"({"reportType":"caja","filePath":"C:\\x.pdf","pageCount":3,"message":"listo"})");
}

}  // namespace
}  // namespace kestrova::printer
