#include "interface_protocol/interface_protocol.hpp"

#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/durable_file.hpp"
#include "util/uuid.hpp"

namespace tembrel::interface_protocol {
namespace {

using app::commands::ArgKind;
using app::commands::Command;
using app::commands::CommandInfo;
using app::commands::Param;

bool is_ts_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  }
  return true;
}

// A TypeScript string literal; the names here are plain text, so only quotes and backslashes
// need escaping.
std::string ts_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ts_key(std::string_view key) { return is_ts_identifier(key) ? std::string(key) : ts_quoted(key); }

// The capitalised names a type text uses: the records it needs imported.
void add_record_names(std::string_view type, std::set<std::string, std::less<>>& records) {
  for (std::size_t i = 0; i < type.size();) {
    const auto c = static_cast<unsigned char>(type[i]);
    if (!std::isalpha(c) && c != '_') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < type.size() && (std::isalnum(static_cast<unsigned char>(type[end])) || type[end] == '_')) ++end;
    if (std::isupper(c)) records.emplace(type.substr(i, end - i));
    i = end;
  }
}

std::string ts_arg_type(const Param& p) {
  switch (p.arg) {
    case ArgKind::Text:
      return "string";
    case ArgKind::Bool:
      return "boolean";
    case ArgKind::OptionalText:
      return "string | null";
    case ArgKind::Record:
      return std::string(p.record);
  }
  return "unknown";
}

// `{ key: type; ... }` of the JSON arguments (managed states are no arguments), or NoArgs.
std::string ts_args(const CommandInfo& info) {
  std::string out;
  for (std::size_t i = 0; i < info.param_count; ++i) {
    const Param& p = info.params[i];
    if (p.is_state) continue;
    out += out.empty() ? "{ " : "; ";
    out += ts_key(p.key);
    if (p.arg == ArgKind::OptionalText) out += '?';
    out += ": " + ts_arg_type(p);
  }
  return out.empty() ? "NoArgs" : out + " }";
}

}  // namespace

std::expected<std::string, std::string> render(std::span<const Command> commands,
                                               std::span<const shell::events::Event> events) {
  std::set<std::string, std::less<>> records = {"Command"};
  std::set<std::string_view> names;

  std::string command_lines;
  for (const Command& c : commands) {
    const CommandInfo& info = c.info;
    if (!is_ts_identifier(info.name)) return std::unexpected(fmt::format("`{}` is no command name", info.name));
    if (!names.insert(info.name).second) return std::unexpected(fmt::format("{} is declared twice", info.name));
    if (info.answer.empty()) return std::unexpected(fmt::format("{} declares no answer type", info.name));
    const std::string args = ts_args(info);
    add_record_names(args, records);
    add_record_names(info.answer, records);
    command_lines += fmt::format("  {}: Command<{}, {}>;\n", info.name, args, info.answer);
  }

  std::string event_lines;
  std::set<std::string_view> event_names;
  for (const auto& e : events) {
    if (!event_names.insert(e.name).second) {
      return std::unexpected(fmt::format("the event {} is declared twice", e.name));
    }
    if (e.payload.empty()) return std::unexpected(fmt::format("the event {} declares no payload type", e.name));
    add_record_names(e.payload, records);
    event_lines += fmt::format("  {}: {};\n", ts_quoted(e.name), e.payload);
  }

  std::string imports;
  for (const auto& r : records) imports += fmt::format("  {},\n", r);
  return fmt::format(
      "// Written by the build from the program's command tables and its list of events; do not edit.\n"
      "// Types only: what each command takes and answers, and what each event carries.\n"
      "import type {{\n"
      "{}}} from \"../records\";\n"
      "\n"
      "/** Every application command: its JSON arguments and what it answers. */\n"
      "export interface Commands {{\n"
      "{}}}\n"
      "\n"
      "/** Every event the core sends to pages, with its payload. */\n"
      "export interface Events {{\n"
      "{}}}\n",
      imports, command_lines, event_lines);
}

std::expected<void, std::string> write_if_changed(const std::string& file, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(file);
  if (const auto old = platform::read_whole_file(target); old && *old == text) return {};
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot make the folder of {}: {}", file, ec.message()));
  // Written beside it under a name of its own and renamed over it: a reader, or another build
  // tree writing the same text, never meets half a file.
  const fs::path written = target.string() + "." + util::new_uuid_v4() + ".tmp";
  if (auto replaced = platform::replace_file_durably(target, written, text, false); !replaced) {
    return std::unexpected(fmt::format("cannot write {}: {}", file, replaced.error().text));
  }
  return {};
}

}  // namespace tembrel::interface_protocol
