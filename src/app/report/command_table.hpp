#pragma once
// The error-report commands.
#include <vector>

#include "app/commands/dispatcher.hpp"

namespace tembrel::app::report {

std::vector<commands::Command> report_commands();

}  // namespace tembrel::app::report
