#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app.hpp"
#include "lib/outcome.hpp"

namespace fw {

// One row of the program's command table, as each module writes its own rows; the program
// gathers them and dispatches the page's calls by name.

enum class CommandRun {
    immediate,  // on the main thread, answered before dispatch returns
    task,       // on the runtime's worker pool; decodes its own arguments there
    // On the runtime's worker pool like a task, but the operation only starts work elsewhere
    // (a blocking job) and returns: the work answers when it ends, so no worker waits for it.
    started,
};

// Decodes its keys (in table order) and runs the operation. The reply is written by the
// dispatcher: a value as JSON, a failure as the rejection text. The operation owns the page's
// arguments: one that keeps or answers a large part of them moves it instead of copying it; one
// that only reads them may still take them as a const reference.
using CommandOperation =
    std::function<kestrova::Outcome<nlohmann::json>(nlohmann::json args, App& app)>;

// The answer of a started command, given once from any thread.
using CommandAnswer = std::function<void(kestrova::Outcome<nlohmann::json>)>;

// Decodes its keys and starts the work that answers through `answer`; answering before it
// returns (a decoding failure) is as good as later.
using StartOperation = std::function<void(nlohmann::json args, App& app, CommandAnswer answer)>;

struct CommandSpec {
    std::string_view name;
    CommandRun run;
    CommandOperation operation;  // immediate and task commands
    StartOperation start = {};   // started commands
};

}  // namespace fw

namespace kestrova {

using fw::CommandAnswer;
using fw::CommandOperation;
using fw::CommandRun;
using fw::CommandSpec;
using fw::StartOperation;

}  // namespace kestrova
