#pragma once
// The process entry's work: crash reporting, the shell's plug-ins and handlers, the application
// context, the event loop, and every exit code.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/builder.hpp"

namespace tembrel::crash {
class Client;
}

namespace tembrel::app {

using BackendFactory = shell::BackendFactory;

// Does not return once the loop ran: the process ends with the requested code. A failure to
// build or set up the application is thrown (the entry turns it into exit code 101), with the
// crash-report client it started left in `crash_reports`.
void run(const BackendFactory& make_backend, std::shared_ptr<crash::Client>& crash_reports);

// The process entry: runs `run` and answers the process status (101 when it failed).
int run_program(const BackendFactory& make_backend);

}  // namespace tembrel::app
