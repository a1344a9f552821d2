#include "text_file_writes.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <variant>

#include "lib/atomic_file.hpp"
#include "lib/guarded_state.hpp"
#include "lib/text_files.hpp"

namespace kestrova {

namespace {

const std::string kNotOpen = std::string(kSaveFailurePrefix) +
                             "la escritura ya no esta abierta (termino, se cancelo o se abandono).";
const std::string kPieceTooLarge =
    std::string(kSaveFailurePrefix) + "la parte supera el tamano maximo de 16 MiB.";
// A file the read could not take back would be a backup that cannot be restored.
const std::string kFileTooLarge =
    std::string(kSaveFailurePrefix) + "el archivo supera el tamano maximo de 1 GiB.";
const std::string kTooManyOpen = std::string(kSaveFailurePrefix) + "ya hay " +
                                 std::to_string(kMaxOpenTextFileWrites) +
                                 " archivos grandes guardandose; espere a que terminen y vuelva "
                                 "a intentarlo.";
const std::string kTableBroken =
    std::string(kSaveFailurePrefix) + "el registro de escrituras abiertas quedo inconsistente.";

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The note that this run is writing into a folder, kept while the write is open: a run that
// ends without removing its temporary file (killed, the power cut) leaves the note, and the
// next start clears the folder.
class WriteRecord {
  public:
    WriteRecord() = default;
    WriteRecord(const WriteRecord&) = delete;
    WriteRecord& operator=(const WriteRecord&) = delete;
    ~WriteRecord() {
        std::error_code ignored;
        if (!file_.empty()) fs::remove(file_, ignored);
    }
    void keep(fs::path file) { file_ = std::move(file); }

  private:
    fs::path file_;
};

struct OpenWrite {
    WriteRecord record;  // first member, so it goes after the temporary file
    std::mutex mutex;    // one piece at a time, in the order the pieces arrive
    std::optional<FileReplacement> replacement;  // guarded by mutex; empty once over
    std::uint64_t bytes = 0;                     // guarded by mutex
};

struct WriteEntry {
    std::shared_ptr<OpenWrite> write;
    Clock::time_point last_used;
    std::uint64_t order = 0;  // of last use, for uses at the same instant
};

struct WriteTable {
    std::map<std::string, WriteEntry, std::less<>> entries;
    std::uint64_t clock = 0;
    fs::path records;  // empty: no notes are kept (tests, the developer tool)
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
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
    if (writes == nullptr) return fail(kTableBroken);
    auto table = writes->table.lock();
    if (table.broken()) return fail(kTableBroken);
    auto found = table->entries.find(write_id);
    if (found == table->entries.end()) return std::shared_ptr<OpenWrite>{};
    found->second.last_used = table->now();
    found->second.order = ++table->clock;
    return found->second.write;
}

// Takes the handle out of the table, if it still names `write`.
void forget_write(fw::App& app, std::string_view write_id,
                  const std::shared_ptr<OpenWrite>& write) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return;
    auto table = writes->table.lock();
    auto found = table->entries.find(write_id);
    if (found != table->entries.end() && found->second.write == write) {
        table->entries.erase(found);
    }
}

// The least recently used write among those idle for the limit, if any: only such a write
// was surely left by a page that is gone, and may give way to a new one.
std::optional<std::map<std::string, WriteEntry, std::less<>>::iterator> idle_write(
    WriteTable& table) {
    const auto now = table.now();
    std::optional<std::map<std::string, WriteEntry, std::less<>>::iterator> oldest;
    for (auto entry = table.entries.begin(); entry != table.entries.end(); ++entry) {
        if (now - entry->second.last_used < kTextFileWriteIdleLimit) continue;
        if (!oldest || entry->second.order < (*oldest)->second.order) oldest = entry;
    }
    return oldest;
}

// A note naming the folder, under the write's handle. Without it the write goes on: only the
// clean-up after a kill would miss it.
fs::path note_write(const fs::path& records, const std::string& id, const fs::path& folder) {
    std::error_code error;
    fs::create_directories(records, error);
    const fs::path note = records / id;
    std::ofstream out(note, std::ios::binary | std::ios::trunc);
    out << folder.string();
    out.close();
    if (!out) {
        fs::remove(note, error);
        return {};
    }
    return note;
}

}  // namespace

void use_text_file_write_records(fw::App& app, const std::filesystem::path& records) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return;
    std::error_code error;
    for (fs::directory_iterator notes(records, error), end; !error && notes != end;
         notes.increment(error)) {
        std::ifstream in(notes->path(), std::ios::binary);
        std::string folder((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        if (fs::path(folder).is_absolute()) remove_abandoned_temps(folder);
        std::error_code ignored;
        fs::remove(notes->path(), ignored);
    }
    auto table = writes->table.lock();
    table->records = records;
}

void set_text_file_write_clock(fw::App& app,
                               std::function<std::chrono::steady_clock::time_point()> now) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return;
    auto table = writes->table.lock();
    table->now = std::move(now);
}

void register_text_file_write_state(fw::StateRegistry& states) {
    states.manage(std::make_unique<OpenTextFileWrites>());
}

Outcome<std::string> begin_desktop_text_file_write(fw::App& app, std::string_view path) {
    auto* writes = writes_of(app);
    if (writes == nullptr) return fail(kTableBroken);
    std::string id;
    fs::path records;
    {
        auto table = writes->table.lock();
        if (table.broken()) return fail(kTableBroken);
        // Refused before anything is created on disk when no place can be made.
        if (table->entries.size() >= kMaxOpenTextFileWrites && !idle_write(*table)) {
            return fail(kTooManyOpen);
        }
        do id = new_write_id();
        while (table->entries.contains(id));
        records = table->records;
    }
    auto target = prepare_text_file_target(path);
    if (!target) return target.failure();
    auto write = std::make_shared<OpenWrite>();
    if (!records.empty()) write->record.keep(note_write(records, id, target->parent_path()));
    auto started = start_file_replacement(*target);
    if (auto* error = std::get_if<FileWriteError>(&started)) {
        return fail(kSaveFailurePrefix + error->os_text);
    }
    write->replacement.emplace(std::move(std::get<FileReplacement>(started)));

    // Dropped after the lock, with their temporary files: the one given way, or this one when
    // the table filled meanwhile.
    std::shared_ptr<OpenWrite> given_way;
    auto table = writes->table.lock();
    if (table.broken()) return fail(kTableBroken);
    if (table->entries.size() >= kMaxOpenTextFileWrites) {
        auto idle = idle_write(*table);
        if (!idle) {
            given_way = std::move(write);
            return fail(kTooManyOpen);
        }
        given_way = std::move((*idle)->second.write);
        table->entries.erase(*idle);
    }
    table->entries.emplace(id, WriteEntry{std::move(write), table->now(), ++table->clock});
    return id;
}

Status append_desktop_text_file_write(fw::App& app, std::string_view write_id,
                                      std::string_view contents) {
    auto found = find_write(app, write_id);
    if (!found) return found.failure();
    std::shared_ptr<OpenWrite> write = std::move(found).value();
    if (!write) return fail(kNotOpen);
    std::unique_lock<std::mutex> hold(write->mutex);
    if (!write->replacement) return fail(kNotOpen);
    auto end_with = [&](std::string message) {
        write->replacement.reset();  // removes the temporary file
        hold.unlock();
        forget_write(app, write_id, write);
        return fail(std::move(message));
    };
    if (contents.size() > kMaxTextFileWritePieceBytes) return end_with(kPieceTooLarge);
    if (write->bytes + contents.size() > kMaxReadableFileBytes) return end_with(kFileTooLarge);
    if (auto error = write->replacement->append(contents)) {
        return end_with(kSaveFailurePrefix + error->os_text);
    }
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
    std::lock_guard<std::mutex> hold(write->mutex);
    if (!write->replacement) return fail(kNotOpen);
    auto error = write->replacement->finish();
    write->replacement.reset();
    if (error) return fail(kSaveFailurePrefix + error->os_text);
    return done();
}

Status abort_desktop_text_file_write(fw::App& app, std::string_view write_id) {
    auto found = find_write(app, write_id);
    if (!found) return found.failure();
    std::shared_ptr<OpenWrite> write = std::move(found).value();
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
    return table->entries.size();
}

}  // namespace kestrova
