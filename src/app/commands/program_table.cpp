// The program's command table: every subsystem's own table, one after the other.
#include "app/commands/tables.hpp"
#include "app/notes/command_table.hpp"
#include "app/report/command_table.hpp"

namespace tembrel::app::commands {

std::shared_ptr<CommandTable> program_command_table() {
  std::vector<Command> all;
  for (auto part : {account_commands(), member_commands(), report::report_commands(), update_commands(),
                    desktop_commands(), app_commands(), timer_commands(), notes::notes_commands()}) {
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  return std::make_shared<CommandTable>(std::move(all));
}

}  // namespace tembrel::app::commands
