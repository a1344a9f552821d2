#pragma once

// The records that tickets and reports travel in between the pages and the printing and PDF
// commands, how a request is read from the page's JSON and how an answer is written back.
//
// Decoding is strict on purpose: a field holds exactly what the page sent (no trimming, no
// defaults), so every cleaning rule lives in one place (ticket and report normalisation).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace kestrova::printer {

struct TicketLineItem {
    std::string name;
    double quantity = 0;
    std::optional<std::string> quantity_label;
    double unit_price = 0;
    double subtotal = 0;
};

struct TicketSummaryLine {
    std::string label;
    double amount = 0;
};

struct TicketPrintRequest {
    std::string ticket_id;
    std::optional<std::string> printer_name;  // none or empty: the default printer
    std::uint16_t paper_width_mm = 80;
    std::string file_name_category;
    std::string document_title;  // also the print job's name
    std::string business_name;
    std::string title;
    std::string issued_at_iso;
    std::vector<std::string> header_lines;
    std::vector<TicketLineItem> items;
    std::vector<TicketSummaryLine> totals;
    std::vector<std::string> payment_lines;
    std::vector<std::string> footer_lines;
};

struct ReportKeyValue {
    std::string label;
    std::string value;
};

struct ReportPdfTable {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // a row's length is not tied to the columns
};

struct ReportPdfRequest {
    std::string report_type;
    std::string file_name_category;
    std::string title;
    std::string generated_at_iso;
    std::vector<ReportKeyValue> metadata;
    std::vector<ReportKeyValue> summary_cards;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    std::vector<ReportPdfTable> tables;
};

struct TicketPrintResult {
    std::string printer_name;
    std::string job_name;
    std::string ticket_id;
    std::string printed_at_iso;
    std::uint16_t paper_width_mm = 80;
    std::uint64_t line_width = 48;
    std::string message;
};

struct PrinterDescriptor {
    std::string name;
    bool is_default = false;
};

struct PrinterCatalog {
    std::optional<std::string> default_printer_name;
    std::vector<PrinterDescriptor> printers;
};

struct TicketPdfResult {
    std::string ticket_id;
    std::string file_path;
    float page_width_mm = 0;
    float page_height_mm = 0;
    std::string message;
};

struct ReportPdfResult {
    std::string report_type;
    std::string file_path;
    std::uint64_t page_count = 0;
    std::string message;
};

// Decoding: a JSON object (keys examined in byte order, unknown keys passed over) or a JSON
// array of the fields in record order. The failure text is the reason only (first failure,
// no path); commands wrap it with the argument and command names.
Outcome<TicketPrintRequest> decode_ticket_print_request(const nlohmann::json& value);
Outcome<TicketLineItem> decode_ticket_line_item(const nlohmann::json& value);
Outcome<TicketSummaryLine> decode_ticket_summary_line(const nlohmann::json& value);
Outcome<ReportPdfRequest> decode_report_pdf_request(const nlohmann::json& value);
Outcome<ReportPdfTable> decode_report_pdf_table(const nlohmann::json& value);
Outcome<ReportKeyValue> decode_report_key_value(const nlohmann::json& value);

// The command argument "request" as a record. Only a missing key fails as such; a present
// value (null included) goes to the record decoder. A failure is the one rejection that names
// the argument, the command and the reason.
Outcome<TicketPrintRequest> decode_ticket_request_argument(const nlohmann::json& args,
                                                           std::string_view command);
Outcome<ReportPdfRequest> decode_report_request_argument(const nlohmann::json& args,
                                                         std::string_view command);

// Writing: compact JSON, keys in record order, every key written (a missing optional as
// null), 32-bit floats as their shortest text with at least one fractional digit (80.0).
std::string write_json(const TicketPrintResult& result);
std::string write_json(const PrinterCatalog& catalog);
std::string write_json(const PrinterDescriptor& printer);
std::string write_json(const TicketPdfResult& result);
std::string write_json(const ReportPdfResult& result);

// The same answers as JSON values for the command reply. The reply's own object type orders
// keys by name; the values (floats included) are those of the text above.
nlohmann::json to_json_value(const TicketPrintResult& result);
nlohmann::json to_json_value(const PrinterCatalog& catalog);
nlohmann::json to_json_value(const TicketPdfResult& result);
nlohmann::json to_json_value(const ReportPdfResult& result);

// Shortest text that reads back as the same 32-bit value, plain decimal, at least one
// fractional digit; "null" when not finite.
std::string float32_json_text(float value);

}  // namespace kestrova::printer
