#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../../framework/app.hpp"
#include "outcome.hpp"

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
// Writes open at once. The program has one window, so more than this means writes abandoned
// by pages that were closed or reloaded: the least recently used one gives way to a new one.
inline constexpr std::size_t kMaxOpenTextFileWrites = 4;

// The table of open writes, one per application. Dropping it (the program ending) removes the
// temporary files of writes never committed.
void register_text_file_write_state(fw::StateRegistry& states);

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
