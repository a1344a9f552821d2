#pragma once

// The three printing commands. Their spooler work runs as one job per call on the runtime's
// blocking pool, which answers the call when it ends; the jobs are passed in so that tests can
// make one fail with a fault or wait.

#include <vector>

#include "../../framework/command_spec.hpp"
#include "printer/print_jobs.hpp"

namespace kestrova::printer {

// list_available_printers, print_ticket and print_test_ticket, running the given jobs.
std::vector<CommandSpec> printer_commands(PrintJobs jobs);

}  // namespace kestrova::printer

namespace kestrova {

// The printer's rows of the program's command table, running the spooler's jobs.
void add_printer_commands(std::vector<CommandSpec>& table);

}  // namespace kestrova
