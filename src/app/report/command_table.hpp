#pragma once
// Installs the bodies of the error-report commands.
#include "app/commands/dispatcher.hpp"

namespace tembrel::app::report {

void register_report_commands(commands::CommandTable& table);

}  // namespace tembrel::app::report
