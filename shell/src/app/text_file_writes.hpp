#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "lib/outcome.hpp"

namespace kestrova {

// A text file written in pieces, for contents too large to cross from the page in one message
// (a backup of busy years). Begin checks the path as the whole-file write does and answers a
// handle; each append adds a piece; commit gives the finished file its name exactly as the
// whole-file write does (temporary file with the final mode, on disk, then renamed); abort
// drops it. Until the commit the final name is untouched. After any failure the write is over
// and its temporary file gone, so a later commit can never name a file with a piece missing.
//
// The handle is a random text that names an entry of this run's table, never a path: a page
// cannot turn it into access to another file.

// One append carries at most this many bytes of text.
inline constexpr std::size_t kMaxTextFileWritePieceBytes = std::size_t{16} << 20;  // 16 MiB
// Writes open at once. While this many are open a new one is refused, unless one of them has
// had no piece for the idle limit: that one was abandoned by a page that was closed or
// reloaded, and gives way (the least recently used first). A write still in use is never
// dropped under its page.
inline constexpr std::size_t kMaxOpenTextFileWrites = 4;
inline constexpr std::chrono::minutes kTextFileWriteIdleLimit{10};

// The table of open writes, one per application. Dropping it (the program ending) removes the
// temporary files of writes never committed.
void register_text_file_write_state(fw::StateRegistry& states);

// Keeps, in `records`, a note of each folder a write is open in, for as long as it is open.
// First removes the temporary files that the notes of an earlier run name: that run ended
// without removing them (killed, a power cut). Called once at start, before any page runs.
void use_text_file_write_records(fw::App& app, const std::filesystem::path& records);

// The clock that tells how long a write has been idle, for tests.
void set_text_file_write_clock(fw::App& app,
                               std::function<std::chrono::steady_clock::time_point()> now);

Outcome<std::string> begin_desktop_text_file_write(fw::App& app, std::string_view path);
Status append_desktop_text_file_write(fw::App& app, std::string_view write_id,
                                      std::string_view contents);
Status commit_desktop_text_file_write(fw::App& app, std::string_view write_id);
// A handle that is not open (already committed, aborted or given way) is no error: the page
// aborts after any failure, when the shell may have ended the write itself.
Status abort_desktop_text_file_write(fw::App& app, std::string_view write_id);

// Writes open now, for tests.
std::size_t open_text_file_write_count(fw::App& app);

}  // namespace kestrova
