#pragma once
// The command tables of this folder, one per subsystem, each in its own file; the program's
// table is these and the ones of app/notes and app/report (program_table.cpp).
#include <vector>

#include "app/commands/dispatcher.hpp"

namespace tembrel::app::commands {

// Sign-in and out, the member's own record (account_table.cpp).
std::vector<Command> account_commands();
// Projects, today's totals, preferences, the settings organisation (member_table.cpp).
std::vector<Command> member_commands();
// Checking for, downloading and installing updates (update_commands.cpp).
std::vector<Command> update_commands();
// Client preferences, compact mode, start at login, the tray, window openers (desktop_commands.cpp).
std::vector<Command> desktop_commands();
// The privacy gate and the small answers of the application itself (app_commands.cpp).
std::vector<Command> app_commands();
// The timer and the idle prompt (timer_table.cpp).
std::vector<Command> timer_commands();

}  // namespace tembrel::app::commands
