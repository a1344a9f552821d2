#pragma once

namespace fw {

// A termination request (SIGTERM from the session or a service manager, SIGINT, SIGHUP) ends
// the event loop as closing the window does, so the program's states are dropped and remove
// what they hold on disk (the temporary files of unfinished writes). A teardown that hangs is
// cut short by SIGALRM after a few seconds. Call on the main thread before the loop runs.
void end_loop_on_termination_signals();

// After the loop: 128 + the signal that ended it, as a shell reports a killed program; 0 when
// it ended otherwise.
int exit_code_after_loop();

}  // namespace fw
