#pragma once
// The interface's declarations of what crosses the bridge, written from the program's own: a
// TypeScript module of types only, `Commands` (each command with its JSON arguments and its
// answer, from the command tables) and `Events` (each event with its payload, from
// shell/events.hpp). The build writes it to ui/src/generated/protocol.ts with
// write-interface-protocol (apps/), for the interface's type check; so a command or an event is
// declared once, in C++.
#include <expected>
#include <span>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "shell/events.hpp"

namespace tembrel::interface_protocol {

// The module for these commands and events, in their order; or what makes them no protocol (a
// name given twice, a command without an answer type, an event without a payload type). Type
// names that begin with a capital letter (the answer and payload types, "Project[]", "User | null")
// are the interface's records, imported from ui/src/records.ts.
std::expected<std::string, std::string> render(std::span<const app::commands::Command> commands,
                                               std::span<const shell::events::Event> events);

// Writes `text` to `file` unless it already holds exactly that (its time then stays, and what
// depends on it is not rebuilt); a new text replaces the old one whole.
std::expected<void, std::string> write_if_changed(const std::string& file, const std::string& text);

}  // namespace tembrel::interface_protocol
