/*
 * Registers the commands that save tickets and reports as PDF, either through the app's dialogs or
 * into a folder named in the arguments, and the one that gives the default folders. A save command
 * decodes its "request" record, then the folder if it takes one, hands them to the saving function
 * and turns the result into JSON. The first failure ends the command, so no saving starts until
 * all its arguments have decoded.
 */
#include <string_view>

#include "../../framework/answer_json.hpp"
#include "../report_pdf/report_pdf_saving.hpp"
#include "../ticket_pdf/ticket_pdf_saving.hpp"
#include "command_table.hpp"
#include "lib/command_args.hpp"
#include "lib/pdf_output.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

// The record under "request". A missing key fails for the key; any value that is there,
// null included, is judged by the record's own decoding.
template <class Decode>
auto decode_request(const json& args, std::string_view command, Decode decode)
    -> decltype(decode(args)) {
    // Arguments that are not an object are treated like a missing key. Calling failure() directly
    // relies on require_key failing in both of these cases.
    if (!args.is_object() || !args.contains("request")) {
        return require_key(args, "request", command).failure();
    }
    auto decoded = decode(args.at("request"));
    if (!decoded) {
        // The decoder sees only the record, so the key and the command are added to its message
        // here.
        return fail(argument_rejection("request", command, decoded.message()));
    }
    return decoded;
}

// An empty result is a success without a record, and the page gets null for it, not an error.
template <class Result>
json answer_or_null(const std::optional<Result>& result) {
    return result ? printer::to_json_value(*result) : json(nullptr);
}

Outcome<json> run_save_ticket_pdf(const json& args, fw::App& app) {
    constexpr std::string_view command = "save_ticket_pdf";
    auto request = decode_request(args, command, printer::decode_ticket_print_request);
    if (!request) return request.failure();
    auto saved = save_ticket_pdf(std::move(request).value(), app.dialogs());
    if (!saved) return saved.failure();
    return answer_or_null(*saved);
}

// The app goes unused because the folder comes from the arguments and no dialog is needed.
Outcome<json> run_save_ticket_pdf_to_directory(const json& args, fw::App&) {
    constexpr std::string_view command = "save_ticket_pdf_to_directory";
    auto request = decode_request(args, command, printer::decode_ticket_print_request);
    if (!request) return request.failure();
    auto folder = decode_optional_text(args, "outputDirectory", command);
    if (!folder) return folder.failure();
    // `*folder` may still hold nothing; what happens then is left to the saving function.
    auto saved = save_ticket_pdf_to_directory(std::move(request).value(), *folder);
    if (!saved) return saved.failure();
    return printer::to_json_value(*saved);
}

Outcome<json> run_save_report_pdf(const json& args, fw::App& app) {
    constexpr std::string_view command = "save_report_pdf";
    auto request = decode_request(args, command, printer::decode_report_pdf_request);
    if (!request) return request.failure();
    auto saved = save_report_pdf(std::move(request).value(), app.dialogs());
    if (!saved) return saved.failure();
    return answer_or_null(*saved);
}

Outcome<json> run_save_report_pdf_to_directory(const json& args, fw::App&) {
    constexpr std::string_view command = "save_report_pdf_to_directory";
    auto request = decode_request(args, command, printer::decode_report_pdf_request);
    if (!request) return request.failure();
    // Read after the request, so when both are bad the page hears about the request.
    auto folder = decode_optional_text(args, "outputDirectory", command);
    if (!folder) return folder.failure();
    auto saved = save_report_pdf_to_directory(std::move(request).value(), *folder);
    if (!saved) return saved.failure();
    return printer::to_json_value(*saved);
}

}  // namespace

void add_pdf_commands(std::vector<CommandSpec>& table) {
    // Answers keep the records' own key order.
    fw::register_answer_key_order_of(printer::write_json(printer::TicketPdfResult{}));
    // nlohmann::json sorts object keys by name, so the order is taken from the text written for a
    // default-built result. Only its keys matter, not its values.
    fw::register_answer_key_order_of(printer::write_json(printer::ReportPdfResult{}));
    table.push_back(
        {"desktop_get_default_pdf_output_directories", CommandRun::immediate,
         [](const json&, fw::App&) -> Outcome<json> { return default_pdf_output_directories(); }});
    // The saves run as tasks, away from the window's thread; only the default folders are answered
    // immediately.
    table.push_back({"save_report_pdf", CommandRun::task, run_save_report_pdf});
    table.push_back(
        {"save_report_pdf_to_directory", CommandRun::task, run_save_report_pdf_to_directory});
    table.push_back({"save_ticket_pdf", CommandRun::task, run_save_ticket_pdf});
    table.push_back(
        {"save_ticket_pdf_to_directory", CommandRun::task, run_save_ticket_pdf_to_directory});
}

}  // namespace kestrova
