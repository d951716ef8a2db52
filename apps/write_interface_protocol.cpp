// Writes the interface's declarations of the program's commands and events
// (interface_protocol/interface_protocol.hpp) to the file named; the build runs it.
#include <cstdio>

#include "app/commands/dispatcher.hpp"
#include "interface_protocol/interface_protocol.hpp"
#include "shell/events.hpp"

int main(int argc, char** argv) {
  using namespace tembrel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const auto text = interface_protocol::render(app::commands::program_command_table()->commands(), shell::events::kAll);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", argv[0], text.error().c_str());
    return 1;
  }
  if (auto written = interface_protocol::write_if_changed(argv[1], *text); !written) {
    std::fprintf(stderr, "%s: %s\n", argv[0], written.error().c_str());
    return 1;
  }
  return 0;
}
