/*
 * Saves a text file in pieces: begin starts a replacement file and answers a handle, append adds
 * to it in turn, and commit gives it the final name while abort discards it. The open writes sit
 * in one table in the app's state, so register_text_file_write_state has to run before the others.
 * The table lock covers only lookups and changes of entries, and each write has its own mutex for
 * the file work. No function here holds both at once, so neither lock can wait on the other.
 */
#include "text_file_writes.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <variant>

#include "atomic_file.hpp"
#include "file_commands.hpp"
#include "guarded_state.hpp"

namespace kestrova {

namespace {

const std::string kNotOpen = std::string(kSaveFailurePrefix) +
                             "la escritura ya no esta abierta (termino, se cancelo o se abandono).";
const std::string kPieceTooLarge =
    std::string(kSaveFailurePrefix) + "la parte supera el tamano maximo de 16 MiB.";
// A file the read could not take back would be a backup that cannot be restored.
const std::string kFileTooLarge =
    std::string(kSaveFailurePrefix) + "el archivo supera el tamano maximo de 1 GiB.";
const std::string kTableBroken =
    std::string(kSaveFailurePrefix) + "el registro de escrituras abiertas quedo inconsistente.";

struct OpenWrite {
    std::mutex mutex;  // one piece at a time, in the order the pieces arrive
    std::optional<FileReplacement> replacement;  // guarded by mutex; empty once over
    std::uint64_t bytes = 0;                     // guarded by mutex
};

struct WriteEntry {
    std::shared_ptr<OpenWrite> write;
    // The table's clock at the last use; guarded by the table lock, not by the write's mutex.
    std::uint64_t last_used = 0;
};

struct WriteTable {
    // std::less<> lets a string_view handle be looked up without building a string.
    std::map<std::string, WriteEntry, std::less<>> entries;
    // A counter of uses, not a time; it only orders the entries by age.
    std::uint64_t clock = 0;
};

}  // namespace

// Entries hold their writes through shared pointers: a piece being written keeps its write
// alive even when the entry goes meanwhile, and the last holder removes an unfinished file.
struct OpenTextFileWrites {
    GuardedState<WriteTable> table;
};

namespace {

std::string new_write_id() {
    thread_local std::random_device source;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int word = 0; word < 4; ++word) {
        // Four 32-bit words give 32 hex digits, lowest nibble first: 0x1234abcd is written
        // "dcba4321".
        std::uint32_t bits = source();
        for (int nibble = 0; nibble < 8; ++nibble) {
            id.push_back(kHex[bits & 0xf]);
            bits >>= 4;
        }
    }
    return id;
}

OpenTextFileWrites* writes_of(fw::App& app) {
    auto& states = app.states();
    return states.has<OpenTextFileWrites>() ? &states.get<OpenTextFileWrites>() : nullptr;
}

// The write behind a handle, marked as just used; null when the handle names none.
Outcome<std::shared_ptr<OpenWrite>> find_write(fw::App& app, std::string_view write_id) {
    auto* writes = writes_of(app);
    // Three answers are possible: a failure when the table is absent or broken, a null pointer for
    // an unknown handle, or the write.
    if (writes == nullptr) return fail(kTableBroken);
    auto table = writes->table.lock();
    if (table.broken()) return fail(kTableBroken);
    auto found = table->entries.find(write_id);
    if (found == table->entries.end()) return std::shared_ptr<OpenWrite>{};
    found->second.last_used = ++table->clock;
    // The pointer is copied under the lock, so the write outlives an entry erased right
    // afterwards.
    return found->second.write;
}

// Takes the handle out of the table, if it still names `write`.
void forget_write(fw::App& app, std::string_view write_id,
                  const std::shared_ptr<OpenWrite>& write) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return;
    auto table = writes->table.lock();
    auto found = table->entries.find(write_id);
    // The entry may already be gone, through another call on the same handle or by making room in
    // begin; then nothing is left to do.
    if (found != table->entries.end() && found->second.write == write) {
        table->entries.erase(found);
    }
}

}  // namespace

void register_text_file_write_state(fw::StateRegistry& states) {
    states.manage(std::make_unique<OpenTextFileWrites>());
}

Outcome<std::string> begin_desktop_text_file_write(fw::App& app, std::string_view path) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return fail(kTableBroken);
    auto target = prepare_text_file_target(path);
    if (!target) return target.failure();
    // The file is started before the table is locked, so slow disk work does not hold up other
    // writes.
    auto started = start_file_replacement(*target);
    if (auto* error = std::get_if<FileWriteError>(&started)) {
        return fail(kSaveFailurePrefix + error->os_text);
    }
    auto write = std::make_shared<OpenWrite>();
    write->replacement.emplace(std::move(std::get<FileReplacement>(started)));

    // Locals are destroyed in reverse order, so this must stay declared above the lock; below it,
    // the file would be removed with the table still held.
    std::shared_ptr<OpenWrite> given_way;  // dropped after the lock, with its temporary file
    auto table = writes->table.lock();
    if (table.broken()) return fail(kTableBroken);
    if (table->entries.size() >= kMaxOpenTextFileWrites) {
        // Makes room by dropping the write unused for longest: of the marks 7, 3 and 9, the one
        // with 3 goes. The map is ordered by handle, which says nothing of age, hence the full
        // scan.
        auto oldest = table->entries.begin();
        for (auto entry = table->entries.begin(); entry != table->entries.end(); ++entry) {
            if (entry->second.last_used < oldest->second.last_used) oldest = entry;
        }
        given_way = std::move(oldest->second.write);
        table->entries.erase(oldest);
    }
    std::string id = new_write_id();
    while (table->entries.contains(id)) id = new_write_id();
    // A new entry gets the highest mark, so it is the last in line to be dropped.
    table->entries.emplace(id, WriteEntry{std::move(write), ++table->clock});
    return id;
}

Status append_desktop_text_file_write(fw::App& app, std::string_view write_id,
                                      std::string_view contents) {
    auto found = find_write(app, write_id);
    if (!found) return found.failure();
    std::shared_ptr<OpenWrite> write = std::move(found).value();
    if (!write) return fail(kNotOpen);
    std::unique_lock<std::mutex> hold(write->mutex);
    // Checked again under the mutex, since a commit, an abort or a failed piece may have ended the
    // write after the lookup.
    if (!write->replacement) return fail(kNotOpen);
    // Any failed piece ends the whole write, so a file with a gap can never be committed; later
    // calls to append or commit find it closed. The mutex is released before forget_write takes
    // the table lock.
    auto end_with = [&](std::string message) {
        write->replacement.reset();  // removes the temporary file
        hold.unlock();
        forget_write(app, write_id, write);
        return fail(std::move(message));
    };
    if (contents.size() > kMaxTextFileWritePieceBytes) return end_with(kPieceTooLarge);
    // A total equal to the limit is accepted. Since bytes never passes the limit and the piece was
    // bounded just above, the 64-bit sum cannot overflow.
    if (write->bytes + contents.size() > kMaxReadableFileBytes) return end_with(kFileTooLarge);
    if (auto error = write->replacement->append(contents)) {
        return end_with(kSaveFailurePrefix + error->os_text);
    }
    // Counted only once the piece is written.
    write->bytes += contents.size();
    return done();
}

Status commit_desktop_text_file_write(fw::App& app, std::string_view write_id) {
    auto found = find_write(app, write_id);
    if (!found) return found.failure();
    std::shared_ptr<OpenWrite> write = std::move(found).value();
    if (!write) return fail(kNotOpen);
    // Out of the table first: no piece can arrive after the name is given.
    forget_write(app, write_id, write);
    // Waits for a piece still being written, which then belongs to the file. A piece that found
    // the handle earlier but locks later sees the empty replacement and is refused.
    std::lock_guard<std::mutex> hold(write->mutex);
    if (!write->replacement) return fail(kNotOpen);
    auto error = write->replacement->finish();
    // Emptied whether or not finish succeeded: a failed commit cannot be retried and the save has
    // to begin again.
    write->replacement.reset();
    if (error) return fail(kSaveFailurePrefix + error->os_text);
    return done();
}

Status abort_desktop_text_file_write(fw::App& app, std::string_view write_id) {
    auto found = find_write(app, write_id);
    if (!found) return found.failure();
    std::shared_ptr<OpenWrite> write = std::move(found).value();
    // An unknown handle counts as success, so aborting twice, or after a commit, is harmless; it
    // does not undo a committed file.
    if (!write) return done();
    forget_write(app, write_id, write);
    std::lock_guard<std::mutex> hold(write->mutex);
    write->replacement.reset();
    return done();
}

std::size_t open_text_file_write_count(fw::App& app) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return 0;
    auto table = writes->table.lock();
    // A write being committed has already left the table and is not counted.
    return table->entries.size();
}

}  // namespace kestrova
