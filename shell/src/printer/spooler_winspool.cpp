// The spooler on Windows: the print spooler's default printer, its printer enumeration and
// one RAW document per ticket. Texts cross to Windows as NUL-ended UTF-16; every failure
// carries the system's text for GetLastError, taken right after the failing call.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "printer/spooler.hpp"
#include "printer/text_format.hpp"
#include "printer/utf8.hpp"

namespace kestrova::printer::spooler {

namespace {

// UTF-16 with one NUL at the end; a NUL inside the text is passed on like any other unit.
std::wstring wide(const std::string& text) {
    std::u16string units = utf8::to_utf16(text);
    std::wstring out(units.begin(), units.end());
    out.push_back(L'\0');
    return out;
}

std::string narrow(const wchar_t* units, std::size_t count) {
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char16_t>(units[i]);
    }
    return utf8::from_utf16(text);
}

// The system's message for the code, then " (os error N)".
std::string os_error_text(DWORD code) {
    wchar_t buffer[2048];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, 2048, nullptr);
    std::string message;
    if (length == 0) {
        DWORD lookup_error = GetLastError();
        message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                  std::to_string(lookup_error) + ")";
    } else {
        message = narrow(buffer, length);
        std::size_t end = message.find_last_not_of(" \t\r\n\v\f");
        message.erase(end == std::string::npos ? 0 : end + 1);
    }
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string enumeration_call_name() { return "EnumPrintersW"; }

Outcome<std::string> find_default_printer() {
    DWORD size = 0;
    GetDefaultPrinterW(nullptr, &size);  // asks for the size only
    if (size == 0) {
        DWORD code = GetLastError();
        return fail("No se detecto una impresora predeterminada de Windows: " +
                    os_error_text(code));
    }
    std::vector<wchar_t> buffer(size, L'\0');
    DWORD filled = size;
    if (!GetDefaultPrinterW(buffer.data(), &filled)) {
        DWORD code = GetLastError();
        return fail("Windows no devolvio la impresora predeterminada: " + os_error_text(code));
    }
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != L'\0') {
        ++length;
    }
    std::string name = trim_text(narrow(buffer.data(), length));
    if (name.empty()) {
        return fail("Windows devolvio una impresora predeterminada vacia.");
    }
    return name;
}

Outcome<InstalledPrinters> list_installed_printers() {
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);  // size query only
    InstalledPrinters installed;
    if (needed == 0) {
        installed.nothing_reported = "EnumPrintersW no devolvio impresoras instaladas.";
        return installed;
    }
    std::vector<BYTE> buffer(needed, 0);
    if (!EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &returned)) {
        DWORD code = GetLastError();
        return fail("EnumPrintersW fallo al listar impresoras: " + os_error_text(code));
    }
    const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        const wchar_t* raw = records[i].pPrinterName;
        if (raw == nullptr || raw[0] == L'\0') {
            continue;
        }
        std::string name = trim_text(narrow(raw, wcslen(raw)));
        if (!name.empty()) {
            installed.names.push_back(std::move(name));
        }
    }
    return installed;
}

Status send_raw_document(const std::string& printer, const std::string& document_name,
                         const std::vector<std::uint8_t>& bytes) {
    const std::string quoted = "'" + printer + "'";
    std::wstring printer_w = wide(printer);
    std::wstring data_type_w = wide("RAW");
    std::wstring document_w = wide(document_name);

    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer_w.data(), &handle, nullptr)) {
        DWORD code = GetLastError();
        return fail("OpenPrinterW fallo para " + quoted + ": " + os_error_text(code));
    }

    DOC_INFO_1W info{};
    info.pDocName = document_w.data();
    info.pOutputFile = nullptr;
    info.pDatatype = data_type_w.data();
    if (StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
        DWORD code = GetLastError();
        ClosePrinter(handle);
        return fail("StartDocPrinterW fallo para " + quoted + ": " + os_error_text(code));
    }
    if (!StartPagePrinter(handle)) {
        DWORD code = GetLastError();
        EndDocPrinter(handle);
        ClosePrinter(handle);
        return fail("StartPagePrinter fallo para " + quoted + ": " + os_error_text(code));
    }

    // One write of the whole stream; a short write is reported, not retried.
    std::string write_failure;
    DWORD given = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WritePrinter(handle, const_cast<std::uint8_t*>(bytes.data()), given, &written)) {
        DWORD code = GetLastError();
        write_failure = "WritePrinter fallo para " + quoted + ": " + os_error_text(code);
    } else if (written < given) {
        write_failure = "WritePrinter escribio " + std::to_string(written) + " de " +
                        std::to_string(given) + " bytes para " + quoted + ".";
    }

    // The page and the document are ended whatever the write gave.
    bool page_ended = EndPagePrinter(handle) != 0;
    DWORD page_error = page_ended ? 0 : GetLastError();
    bool document_ended = EndDocPrinter(handle) != 0;
    DWORD document_error = document_ended ? 0 : GetLastError();
    ClosePrinter(handle);

    if (!write_failure.empty()) {
        return fail(write_failure);
    }
    if (!page_ended) {
        return fail("EndPagePrinter fallo para " + quoted + ": " + os_error_text(page_error));
    }
    if (!document_ended) {
        return fail("EndDocPrinter fallo para " + quoted + ": " + os_error_text(document_error));
    }
    return done();
}

// The Windows spooler's calls cannot be interrupted from outside; closing waits for none.
void abandon_requests() {}

}  // namespace kestrova::printer::spooler
