/*
 * Maps command names to operations and turns each outcome into a reply. The table is assembled
 * once, on first use, from the program's groups followed by the registered extras. Dispatch looks
 * up the name, then either runs the operation on the calling thread or hands it to the runtime's
 * worker pool. Exceptions from an operation become failure replies, so the page still gets its
 * answer.
 */
#include "command_table.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "desktop_updates/update_commands.hpp"
#include "printer/print_commands.hpp"

namespace kestrova {

namespace {

// A function-local static is built on first use, so registration works even from another file's
// static initialiser.
std::vector<CommandSpec>& extra_commands() {
    static std::vector<CommandSpec> extras;
    return extras;
}

std::vector<CommandSpec> build_table() {
    std::vector<CommandSpec> table;
    add_file_commands(table);
    add_auth_commands(table);
    add_metadata_commands(table);
    add_pdf_commands(table);
    add_update_commands(table);
    add_printer_commands(table);
    // Extras come last and dispatch takes the first match, so an extra cannot replace a built-in
    // command of the same name.
    for (auto& extra : extra_commands()) {
        table.push_back(extra);
    }
    return table;
}

std::vector<CommandSpec>& table_storage() {
    // Built by the first call only: an extra registered after that never reaches the table.
    // Dispatch can keep pointers to rows because the table does not change afterwards.
    static std::vector<CommandSpec> table = build_table();
    return table;
}

// Operations do not throw; the catch only keeps the one-reply rule if one ever does.
fw::CommandReply run_operation(const CommandOperation& operation, nlohmann::json args,
                               fw::App& app) {
    try {
        auto outcome = operation(std::move(args), app);
        if (outcome.ok()) {
            return fw::CommandReply::success(std::move(outcome).value());
        }
        return fw::CommandReply::failure(outcome.message());
    } catch (const std::exception& fault) {
        return fw::CommandReply::failure(std::string("Fallo interno: ") + fault.what());
    } catch (...) {
        return fw::CommandReply::failure("Fallo interno.");
    }
}

fw::CommandReply reply_of(Outcome<nlohmann::json> outcome) {
    if (outcome.ok()) {
        return fw::CommandReply::success(std::move(outcome).value());
    }
    return fw::CommandReply::failure(outcome.message());
}

// The started operation gets an answer that replies once; a fault before it answered is the
// reply instead.
void start_operation(const StartOperation& start, nlohmann::json args, fw::App& app,
                     fw::ReplyFn reply) {
    // The flag is shared because answer_once is copied into the operation's callback; every copy
    // must see the same flag, also when the answer comes after this function has returned.
    auto once = std::make_shared<std::once_flag>();
    auto answer_once = [once, reply](fw::CommandReply answer) {
        std::call_once(*once, [&] { reply(std::move(answer)); });
    };
    // If the operation answers and then throws, the flag is already set and the fault's reply is
    // dropped.
    try {
        start(std::move(args), app, [answer_once](Outcome<nlohmann::json> outcome) {
            answer_once(reply_of(std::move(outcome)));
        });
    } catch (const std::exception& fault) {
        answer_once(fw::CommandReply::failure(std::string("Fallo interno: ") + fault.what()));
    } catch (...) {
        answer_once(fw::CommandReply::failure("Fallo interno."));
    }
}

}  // namespace

std::span<const CommandSpec> command_table() { return table_storage(); }

void register_extra_command(CommandSpec spec) { extra_commands().push_back(std::move(spec)); }

bool dispatch_command(fw::CommandCall call, fw::App& app) {
    const CommandSpec* spec = nullptr;
    for (const auto& row : command_table()) {
        // Whole-name, case-sensitive: no trimming, prefixes or aliases.
        if (row.name == call.name) {
            spec = &row;
            break;
        }
    }
    if (spec == nullptr) {
        // False tells the caller that the name is unknown; no reply has been sent at this point.
        return false;
    }
    // Immediate commands hold up the calling thread until they have replied, so they suit only
    // short work.
    if (spec->run == CommandRun::immediate) {
        call.reply(run_operation(spec->operation, std::move(call.args), app));
        return true;
    }
    if (spec->run == CommandRun::started) {
        // The task copies the operation and takes over the arguments and reply, but holds app by
        // reference, so app must outlive it.
        app.runtime().spawn(
            [start = spec->start, args = std::move(call.args), reply = std::move(call.reply),
             &app]() mutable { start_operation(start, std::move(args), app, std::move(reply)); });
        return true;
    }
    // The task owns the call and its reply; nobody keeps a handle to it.
    app.runtime().spawn(
        [operation = spec->operation, args = std::move(call.args), reply = std::move(call.reply),
         &app]() mutable { reply(run_operation(operation, std::move(args), app)); });
    return true;
}

}  // namespace kestrova
