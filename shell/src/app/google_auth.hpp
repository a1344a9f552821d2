#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../../framework/app.hpp"

namespace kestrova {

// The shell's queue of sign-in callback URLs, each exactly as it arrived, oldest first. No
// bound, no de-duplication, no expiry: it lives as long as the process.
struct PendingGoogleAuthCallbacks {
    std::mutex mutex;
    // Set when a thread failed while holding the lock: the queue then behaves as empty and
    // drops what arrives.
    bool broken = false;
    std::deque<std::string> urls;
};

// kestrova://auth/google, compared as the URL Standard parses it: scheme lower-cased, host and
// path exactly; query and fragment are not examined.
bool is_google_auth_callback_url(std::string_view value);
void queue_google_auth_callbacks(fw::App& app, const std::vector<std::string>& urls);
// The URL as it may be shown in a log: without its id_token and access_token, and as valid
// UTF-8.
std::string redact_google_auth_callback(std::string_view url);
// The single-instance callback: queue the second launch's callback URLs, focus the window.
void handle_second_launch(fw::App& app, std::vector<std::string> args, std::string cwd);

void register_google_auth_state(fw::StateRegistry& states);

}  // namespace kestrova
