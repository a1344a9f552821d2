#pragma once

// The three printing commands. Their spooler work runs as one job per call on the runtime's
// blocking pool; the jobs are passed in so that tests can make one fail with a fault.

#include <vector>

#include "lib/command_table.hpp"
#include "printer/print_jobs.hpp"

namespace kestrova::printer {

// list_available_printers, print_ticket and print_test_ticket, running the given jobs.
std::vector<CommandSpec> printer_commands(PrintJobs jobs);

}  // namespace kestrova::printer
