#pragma once
// Installs the bodies of the work-note commands and the notes window's opener.
#include "app/commands/dispatcher.hpp"

namespace tembrel::app::notes {

void register_notes_commands(commands::CommandTable& table);

}  // namespace tembrel::app::notes
