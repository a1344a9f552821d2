/*
 * Turns page JSON into records by way of field tables, and answers into compact JSON text. Each
 * table entry pairs a key with a reader bound to one member; read_record walks the value against
 * the table, and nested records come back into it through their decode functions, used as list
 * element readers. The first failure stops the decode and travels up unchanged until
 * decode_request_argument wraps it with the argument and command names. In the other direction
 * write_json fixes key order and number notation, and to_json_value parses that same text so both
 * forms carry equal values.
 */
#include "printer/print_records.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>

#include "lib/command_args.hpp"

namespace kestrova::printer {

namespace {

using nlohmann::json;

// What the page sent, for the failure text.
std::string describe_found(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "booleano true" : "booleano false";
        case json::value_t::string:
            // The replace handler puts U+FFFD in place of invalid UTF-8. The library's default
            // handler would throw here, while a failure is already being described.
            return "texto " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "lista";
        case json::value_t::object:
            return "objeto";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "numero " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        default:
            return "valor no JSON";
    }
}

// For a page that sends true where a text is due, the result reads "tipo invalido: se recibio
// booleano true, se esperaba un texto".
Failure wrong_type(const json& found, std::string_view expected) {
    std::string text = "tipo invalido: se recibio ";
    text += describe_found(found);
    text += ", se esperaba ";
    text += expected;
    return fail(std::move(text));
}

Outcome<std::string> read_text(const json& value) {
    if (!value.is_string()) {
        return wrong_type(value, "un texto");
    }
    return value.get<std::string>();
}

// Null succeeds as an empty optional, the same state an absent optional key leaves behind. An
// empty string is kept as a present, empty text, so the two remain distinguishable for later
// steps.
Outcome<std::optional<std::string>> read_optional_text(const json& value) {
    if (value.is_null()) {
        return std::optional<std::string>{};
    }
    if (!value.is_string()) {
        return wrong_type(value, "un texto o null");
    }
    return std::optional<std::string>{value.get<std::string>()};
}

// Takes the three number kinds of the library and refuses booleans and numbers sent as text. Whole
// numbers beyond 2^53 may be rounded by the conversion: 9007199254740993 becomes 9007199254740992.
Outcome<double> read_f64(const json& value) {
    switch (value.type()) {
        case json::value_t::number_unsigned:
            return static_cast<double>(value.get<std::uint64_t>());
        case json::value_t::number_integer:
            return static_cast<double>(value.get<std::int64_t>());
        case json::value_t::number_float:
            return value.get<double>();
        default:
            return wrong_type(value, "un numero");
    }
}

// An amount of a ticket line. JSON has no NaN or infinity: the page's serialiser writes a number
// that is not finite as null, so null reads back as one (NaN), which the ticket's rules print
// as 0 instead of refusing the whole ticket.
Outcome<double> read_amount(const json& value) {
    if (value.is_null()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return read_f64(value);
}

// The parser keeps numbers written without fraction or exponent as integer kinds, so 80.0
// and 8e1 arrive as floats and are refused as a wrong type even though their value is whole.
Outcome<std::uint16_t> read_u16(const json& value) {
    constexpr std::string_view expected = "un entero de 0 a 65535";
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= 65535) {
            return static_cast<std::uint16_t>(value.get<std::uint64_t>());
        }
    } else if (value.is_number_integer()) {
        // Values built in code (not parsed) keep non-negative integers as the signed kind.
        auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= 65535) {
            return static_cast<std::uint16_t>(number);
        }
    } else {
        return wrong_type(value, expected);
    }
    // Reached only by whole numbers outside the range, such as 65536 or -1. Other kinds have
    // already left with the wrong-type failure.
    return fail("valor fuera de rango: " + value.dump() + ", se esperaba " + std::string(expected));
}

// All or nothing: the first element that fails ends the list, and its reason is returned without
// the element's position. An empty array is a valid, empty list.
template <class T>
Outcome<std::vector<T>> read_list(const json& value,
                                  const std::function<Outcome<T>(const json&)>& read_element) {
    if (!value.is_array()) {
        return wrong_type(value, "una lista");
    }
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto decoded = read_element(element);
        if (!decoded) {
            return decoded.failure();
        }
        list.push_back(std::move(decoded).value());
    }
    return list;
}

// Gives a list of texts the plain function shape that store_list takes as an element reader, which
// is how a table's rows become lists of lists.
Outcome<std::vector<std::string>> read_text_list(const json& value) {
    return read_list<std::string>(value, read_text);
}

// One field of a record: its key, whether it may be missing, and how its value is stored.
template <class Record>
struct Field {
    // A view, not a copy: the text must outlive the table. The tables below pass string literals,
    // which last for the whole run.
    std::string_view key;
    // Consulted only when the record arrives as an object. It allows the key to be absent; whether
    // null is accepted is up to the reader.
    bool optional;
    std::function<Status(Record&, const json&)> read;
};

// Binds a reader to the member it fills. T is deduced from both arguments, so pairing a reader
// with a member of another type does not compile. On failure the member keeps its earlier value.
template <class Record, class T>
std::function<Status(Record&, const json&)> store(Outcome<T> (*reader)(const json&),
                                                  T Record::*member) {
    return [reader, member](Record& record, const json& value) -> Status {
        auto decoded = reader(value);
        if (!decoded) {
            return decoded.failure();
        }
        record.*member = std::move(decoded).value();
        return done();
    };
}

// The list counterpart of store: the reader handles one element, and the member is replaced as a
// whole once every element has decoded. T is spelled out in the read_list call because it cannot
// be deduced from a function pointer passed for a std::function parameter.
template <class Record, class T>
std::function<Status(Record&, const json&)> store_list(Outcome<T> (*reader)(const json&),
                                                       std::vector<T> Record::*member) {
    return [reader, member](Record& record, const json& value) -> Status {
        auto decoded = read_list<T>(value, reader);
        if (!decoded) {
            return decoded.failure();
        }
        record.*member = std::move(decoded).value();
        return done();
    };
}

// Decodes either form of a record. As an object, {"label":"A","amount":2,"x":1} fills a summary
// line by key and passes over x; as a list, ["A",2] fills the same line by position. Any failure
// discards the partly filled record.
template <class Record>
Outcome<Record> read_record(const json& value, std::string_view record_name,
                            const std::vector<Field<Record>>& fields) {
    // Members start from their declared initial values, which is what an absent optional field
    // ends up with.
    Record record{};
    if (value.is_object()) {
        // The object keeps one entry per key (the last one sent) in ascending byte order of
        // the keys, which is the order the entries are examined in.
        std::vector<bool> seen(fields.size(), false);
        // Values are checked before absences: an object with a bad amount and no label reports the
        // amount. With several bad values, the lowest key in byte order is the one reported.
        for (const auto& [key, field_value] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key == key) {
                    auto stored = fields[i].read(record, field_value);
                    if (!stored) {
                        return stored.failure();
                    }
                    seen[i] = true;
                    break;
                }
            }
        }
        // Missing keys are looked for in table order, not key order, so the earliest required
        // field in the record is named first.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && !fields[i].optional) {
                return fail("falta el campo '" + std::string(fields[i].key) + "'");
            }
        }
        return record;
    }
    if (value.is_array()) {
        auto length_failure = [&] {
            return fail("largo invalido: la lista tiene " + std::to_string(value.size()) +
                        " elementos y el registro " + std::string(record_name) + " tiene " +
                        std::to_string(fields.size()) + " campos");
        };
        // Position alone ties element to field, and the optional flag is not looked at, so an
        // unused optional field needs a null to hold its place. Elements present are decoded
        // before a short list is refused: [5] for a summary line fails on the type of 5, while
        // ["A"] fails on length, 1 element against 2 fields.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size()) {
                return length_failure();
            }
            auto stored = fields[i].read(record, value[i]);
            if (!stored) {
                return stored.failure();
            }
        }
        // Surplus elements are refused only after every field has decoded, so a wrong type among
        // the first elements is reported ahead of the length.
        if (value.size() > fields.size()) {
            return length_failure();
        }
        return record;
    }
    return wrong_type(value, "el registro " + std::string(record_name));
}

// The order of the entries is part of the accepted input, because the list form matches by
// position. Moving or inserting one changes what existing lists mean.
const std::vector<Field<TicketLineItem>>& line_item_fields() {
    using R = TicketLineItem;
    // Built on the first call and then shared; C++ makes this initialisation happen once even when
    // threads race to it. The returned reference stays valid afterwards.
    static const std::vector<Field<R>> fields = {
        {"name", false, store(read_text, &R::name)},
        {"quantity", false, store(read_amount, &R::quantity)},
        {"quantityLabel", true, store(read_optional_text, &R::quantity_label)},
        {"unitPrice", false, store(read_amount, &R::unit_price)},
        {"subtotal", false, store(read_amount, &R::subtotal)},
    };
    return fields;
}

// The label must be a text, while the amount may also be null, which read_amount turns into NaN.
const std::vector<Field<TicketSummaryLine>>& summary_line_fields() {
    using R = TicketSummaryLine;
    static const std::vector<Field<R>> fields = {
        {"label", false, store(read_text, &R::label)},
        {"amount", false, store(read_amount, &R::amount)},
    };
    return fields;
}

// Only printerName may be absent; the lists must be sent even when they are empty. The list form
// therefore needs all 13 elements. The paper width is held to the 16-bit range alone, so 0 decodes
// without failure.
const std::vector<Field<TicketPrintRequest>>& ticket_fields() {
    using R = TicketPrintRequest;
    static const std::vector<Field<R>> fields = {
        {"ticketId", false, store(read_text, &R::ticket_id)},
        {"printerName", true, store(read_optional_text, &R::printer_name)},
        {"paperWidthMm", false, store(read_u16, &R::paper_width_mm)},
        {"fileNameCategory", false, store(read_text, &R::file_name_category)},
        {"documentTitle", false, store(read_text, &R::document_title)},
        {"businessName", false, store(read_text, &R::business_name)},
        {"title", false, store(read_text, &R::title)},
        {"issuedAtIso", false, store(read_text, &R::issued_at_iso)},
        {"headerLines", false, store_list(read_text, &R::header_lines)},
        {"items", false, store_list(decode_ticket_line_item, &R::items)},
        {"totals", false, store_list(decode_ticket_summary_line, &R::totals)},
        {"paymentLines", false, store_list(read_text, &R::payment_lines)},
        {"footerLines", false, store_list(read_text, &R::footer_lines)},
    };
    return fields;
}

// Both sides are texts: a value sent as the number 12 is refused, not converted to "12".
const std::vector<Field<ReportKeyValue>>& key_value_fields() {
    using R = ReportKeyValue;
    static const std::vector<Field<R>> fields = {
        {"label", false, store(read_text, &R::label)},
        {"value", false, store(read_text, &R::value)},
    };
    return fields;
}

// Each level of rows is checked in turn: the outer value and every row must be lists, and every
// cell a text. A null cell fails the whole table.
const std::vector<Field<ReportPdfTable>>& table_fields() {
    using R = ReportPdfTable;
    static const std::vector<Field<R>> fields = {
        {"title", false, store(read_text, &R::title)},
        {"columns", false, store_list(read_text, &R::columns)},
        {"rows", false, store_list(read_text_list, &R::rows)},
    };
    return fields;
}

// All nine fields are required. An empty list satisfies a list field, but null does not, since
// read_list accepts arrays only.
const std::vector<Field<ReportPdfRequest>>& report_fields() {
    using R = ReportPdfRequest;
    static const std::vector<Field<R>> fields = {
        {"reportType", false, store(read_text, &R::report_type)},
        {"fileNameCategory", false, store(read_text, &R::file_name_category)},
        {"title", false, store(read_text, &R::title)},
        {"generatedAtIso", false, store(read_text, &R::generated_at_iso)},
        {"metadata", false, store_list(decode_report_key_value, &R::metadata)},
        {"summaryCards", false, store_list(decode_report_key_value, &R::summary_cards)},
        {"notes", false, store_list(read_text, &R::notes)},
        {"warnings", false, store_list(read_text, &R::warnings)},
        {"tables", false, store_list(decode_report_pdf_table, &R::tables)},
    };
    return fields;
}

// A small writer for the answers' compact text, so that key order and float notation are
// exactly ours and not the JSON library's.
class ObjectWriter {
  public:
    // The opening brace is the one character that raw takes to mean that no key has been written
    // yet.
    ObjectWriter() { text_ += '{'; }

    // The library's dump adds the quotes and escapes, and replaces invalid UTF-8 instead of
    // throwing, so a name with stray bytes still yields valid JSON.
    ObjectWriter& text(std::string_view key, std::string_view value) {
        return raw(key,
                   json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
        return value ? text(key, *value) : raw(key, "null");
    }
    ObjectWriter& whole(std::string_view key, std::uint64_t value) {
        return raw(key, std::to_string(value));
    }
    ObjectWriter& boolean(std::string_view key, bool value) {
        return raw(key, value ? "true" : "false");
    }
    ObjectWriter& float32(std::string_view key, float value) {
        return raw(key, float32_json_text(value));
    }
    // Every other method ends here. The key is escaped but value_text is inserted as it stands, so
    // the caller must pass finished JSON, such as the printers array. Keys appear in call order,
    // and a repeated key is not detected.
    ObjectWriter& raw(std::string_view key, std::string_view value_text) {
        if (text_.size() > 1) {
            text_ += ',';
        }
        text_ += json(std::string(key)).dump();
        text_ += ':';
        text_ += value_text;
        return *this;
    }
    // Moves the text out, so a writer is good for one finish and must not be used afterwards.
    std::string finish() {
        text_ += '}';
        return std::move(text_);
    }

  private:
    std::string text_;
};

// Only the absence of the key takes the first exit. A request of null is present, so it reaches
// the decoder and comes back as a wrong type, wrapped by argument_rejection. The object test also
// keeps at() from being called on another kind of value, where it would throw.
template <class Record>
Outcome<Record> decode_request_argument(const json& args, std::string_view command,
                                        Outcome<Record> (*decode)(const json&)) {
    constexpr std::string_view key = "request";
    if (!args.is_object() || !args.contains(key)) {
        // Called for its failure alone, the key being known to be absent. This relies on
        // require_key failing in the same cases as the test above.
        auto missing = require_key(args, key, command);
        return missing.failure();
    }
    auto record = decode(args.at(key));
    if (!record) {
        return fail(argument_rejection(key, command, record.message()));
    }
    return record;
}

}  // namespace

Outcome<TicketPrintRequest> decode_ticket_request_argument(const nlohmann::json& args,
                                                           std::string_view command) {
    return decode_request_argument(args, command, decode_ticket_print_request);
}

Outcome<ReportPdfRequest> decode_report_request_argument(const nlohmann::json& args,
                                                         std::string_view command) {
    return decode_request_argument(args, command, decode_report_pdf_request);
}

// This and the other record decoders are plain functions of one JSON value, so the tables can use
// them as element readers. The name passed along appears only in failure texts.
Outcome<TicketLineItem> decode_ticket_line_item(const nlohmann::json& value) {
    return read_record(value, "TicketLineItem", line_item_fields());
}

Outcome<TicketSummaryLine> decode_ticket_summary_line(const nlohmann::json& value) {
    return read_record(value, "TicketSummaryLine", summary_line_fields());
}

Outcome<TicketPrintRequest> decode_ticket_print_request(const nlohmann::json& value) {
    return read_record(value, "TicketPrintRequest", ticket_fields());
}

Outcome<ReportKeyValue> decode_report_key_value(const nlohmann::json& value) {
    return read_record(value, "ReportKeyValue", key_value_fields());
}

Outcome<ReportPdfTable> decode_report_pdf_table(const nlohmann::json& value) {
    return read_record(value, "ReportPdfTable", table_fields());
}

Outcome<ReportPdfRequest> decode_report_pdf_request(const nlohmann::json& value) {
    return read_record(value, "ReportPdfRequest", report_fields());
}

std::string float32_json_text(float value) {
    // Caught first because to_chars would write inf or nan, which JSON does not allow.
    if (!std::isfinite(value)) {
        return "null";
    }
    // In fixed notation the largest float takes 39 digits and the smallest, 1e-45, takes 47
    // characters, so 64 holds either with a sign.
    char buffer[64];
    // Fixed notation with no precision given is the shortest text that reads back as the
    // same float, never in exponent form.
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc{}) {
        return "null";
    }
    std::string text(buffer, end);
    // A whole value comes out without a point: 80 becomes "80" and then "80.0", while 80.5 is left
    // alone. The added fraction also makes a later parse read a float kind, not an integer.
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The chain's order is the key order of the text, so reordering the calls changes the output.
std::string write_json(const TicketPrintResult& result) {
    return ObjectWriter()
        .text("printerName", result.printer_name)
        .text("jobName", result.job_name)
        .text("ticketId", result.ticket_id)
        .text("printedAtIso", result.printed_at_iso)
        .whole("paperWidthMm", result.paper_width_mm)
        .whole("lineWidth", result.line_width)
        .text("message", result.message)
        .finish();
}

std::string write_json(const PrinterDescriptor& printer) {
    return ObjectWriter()
        .text("name", printer.name)
        .boolean("isDefault", printer.is_default)
        .finish();
}

// The array is assembled by hand because ObjectWriter writes objects only; raw then inserts it
// unquoted. With no default and no printers the text is {"defaultPrinterName":null,"printers":[]}.
std::string write_json(const PrinterCatalog& catalog) {
    std::string printers = "[";
    for (const auto& printer : catalog.printers) {
        if (printers.size() > 1) {
            printers += ',';
        }
        printers += write_json(printer);
    }
    printers += ']';
    return ObjectWriter()
        .optional_text("defaultPrinterName", catalog.default_printer_name)
        .raw("printers", printers)
        .finish();
}

// Page sizes go through float32 so that they keep their short 32-bit text; 80 is written as 80.0.
std::string write_json(const TicketPdfResult& result) {
    return ObjectWriter()
        .text("ticketId", result.ticket_id)
        .text("filePath", result.file_path)
        .float32("pageWidthMm", result.page_width_mm)
        .float32("pageHeightMm", result.page_height_mm)
        .text("message", result.message)
        .finish();
}

std::string write_json(const ReportPdfResult& result) {
    return ObjectWriter()
        .text("reportType", result.report_type)
        .text("filePath", result.file_path)
        .whole("pageCount", result.page_count)
        .text("message", result.message)
        .finish();
}

// parse throws on malformed text, so this depends on write_json having escaped its strings and
// replaced invalid UTF-8.
nlohmann::json to_json_value(const TicketPrintResult& result) {
    return json::parse(write_json(result));
}

nlohmann::json to_json_value(const PrinterCatalog& catalog) {
    return json::parse(write_json(catalog));
}

// Reading the text back makes each float the double that its shortest text stands for.
nlohmann::json to_json_value(const TicketPdfResult& result) {
    return json::parse(write_json(result));
}

nlohmann::json to_json_value(const ReportPdfResult& result) {
    return json::parse(write_json(result));
}

}  // namespace kestrova::printer
