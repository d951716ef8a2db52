#pragma once
// The work-note commands and the notes window's opener.
#include <vector>

#include "app/commands/dispatcher.hpp"

namespace tembrel::app::notes {

std::vector<commands::Command> notes_commands();

}  // namespace tembrel::app::notes
