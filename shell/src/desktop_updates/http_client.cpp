/*
 * Fetches one https address with libcurl and hands back either the answer or the reason there is
 * none. http_get checks the address, gets the library on first use and runs one blocking transfer;
 * while it runs, libcurl calls on_header and on_body, which share a Transfer on http_get's stack.
 * on_header must have stored the status before on_body runs, since the status decides whether body
 * bytes are kept. Once the transfer returns, http_get reads the same Transfer to choose between a
 * response and a failure.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "decimal.hpp"
#include "lib/shared_library.hpp"

namespace kestrova {

namespace {

// HTTP's optional white space around header fields, and the line end.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// What the two callbacks and http_get share; it must outlive the transfer, because libcurl holds a
// bare pointer to it.
struct Transfer {
    HttpHead head;
    std::string body;
    const BodyPieceFn* on_piece = nullptr;
    std::uint64_t max_body_bytes = 0;
    bool too_long = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Headers of every answer on the way arrive here, redirects included; a status line starts a
// new answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Drops the length and status of the previous answer: after a 302 with a Content-Length,
        // the final 200 must not inherit that length.
        transfer.head = HttpHead{};
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // The three characters after the first blank are the status: "HTTP/1.1 302 Found"
            // gives 302. libcurl does not promise a zero at the end of the line, so from_chars is
            // kept inside the view; without digits the status stays 0.
            auto code = line.substr(space + 1, 3);
            long status = 0;
            std::from_chars(code.data(), code.data() + code.size(), status);
            transfer.head.status = status;
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "content-length")) {
        transfer.head.content_length = std::string(trim(line.substr(colon + 1)));
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view piece(data, size * count);
    if (!is_success(transfer.head.status)) {
        return piece.size();  // bodies of redirects and refusals are not kept
    }
    // The body never grows beyond the limit, so the subtraction cannot wrap. With a limit of 100
    // and 90 bytes held, a piece of 10 fits and one of 11 stops the transfer before it is
    // appended.
    if (transfer.max_body_bytes != 0 &&
        piece.size() > transfer.max_body_bytes - transfer.body.size()) {
        transfer.too_long = true;
        return 0;  // a short count ends the transfer here
    }
    transfer.body.append(piece);
    // Tests the function as well as the pointer: http_get always sets the pointer, and its default
    // argument makes an empty function, which would throw if called.
    if (transfer.on_piece != nullptr && *transfer.on_piece) {
        (*transfer.on_piece)(piece, transfer.head);
    }
    return piece.size();
}

// libcurl, loaded with the first request (an update check): not one of the start's libraries.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The library's functions, initialised once; or why it cannot be used.
Outcome<const Curl*> curl_library() {
    return library_functions_once<Curl>("libcurl.so.4", [](LibraryFunctions& library, Curl& curl) {
        library.bind("curl_global_init", curl.global_init)
            .bind("curl_easy_init", curl.easy_init)
            .bind("curl_easy_cleanup", curl.easy_cleanup)
            .bind("curl_easy_setopt", curl.easy_setopt)
            .bind("curl_easy_perform", curl.easy_perform)
            .bind("curl_easy_strerror", curl.easy_strerror)
            .bind("curl_slist_append", curl.slist_append)
            .bind("curl_slist_free_all", curl.slist_free_all);
        // With a name missing, a pointer may still be null, so nothing is called.
        if (library.missing().empty()) curl.global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace

HttpResult http_get(const HttpRequest& request, const BodyPieceFn& on_piece) {
    // Plain http would hand the answer, an installer included, to anyone on the way.
    if (request.url.size() < 8 ||
        !iequals(std::string_view(request.url).substr(0, 8), "https://")) {
        return HttpFailure{false, 0, request.url + ": la direccion no usa https"};
    }
    auto library = curl_library();
    if (!library) {
        return HttpFailure{false, 0, library.message()};
    }
    const Curl& api = **library;
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) {
        return HttpFailure{false, 0, "no se pudo preparar el cliente HTTP"};
    }
    Transfer transfer;
    transfer.on_piece = &on_piece;
    transfer.max_body_bytes = request.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string accept = "Accept: " + request.accept;
    // libcurl keeps only the pointer to this list, so the list has to live until the transfer has
    // ended.
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> headers(
        api.slist_append(nullptr, accept.c_str()), api.slist_free_all);

    CURL* h = curl.get();
    // Named as the library's own, so its header's checks of each option's type still apply.
    auto curl_easy_setopt = api.easy_setopt;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Nor may a redirect lead down to plain http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    std::string trust_anchors = request.trust_anchors.string();
    if (!trust_anchors.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, trust_anchors.c_str());
    }

    CURLcode code = api.easy_perform(h);
    // Looked at before the result code: the short count from on_body makes libcurl report a
    // general write error, which would hide the real reason.
    if (transfer.too_long) {
        return HttpFailure{true, transfer.head.status,
                           request.url + ": la respuesta supera el maximo de " +
                               std::to_string(request.max_body_bytes) + " bytes"};
    }
    if (code != CURLE_OK) {
        std::string message = error_text[0] != '\0' ? error_text : api.easy_strerror(code);
        return HttpFailure{transfer.head.status != 0, transfer.head.status,
                           request.url + ": " + message};
    }
    // A refusal such as 404 also ends here, as a response with an empty body, so the caller has to
    // look at the status.
    return HttpResponse{std::move(transfer.head), std::move(transfer.body)};
}

// "+5120" and "5120" give 5120; an empty value, "-1", "++5" or "12a" gives none, as does a number
// too large for 64 bits.
std::optional<std::uint64_t> announced_length(const std::optional<std::string>& header) {
    if (!header) {
        return std::nullopt;
    }
    std::string_view text = *header;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return parse_decimal_digits(text);
}

}  // namespace kestrova
