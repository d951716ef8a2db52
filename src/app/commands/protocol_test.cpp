// The interface declares the commands it calls and the events it hears in ui/src/protocol.ts; its
// two plain lists must name exactly the core's commands (with the JSON argument keys each takes,
// in the order taken) and the core's events. TEMBREL_UI_PROTOCOL names another file to read.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "shell/events.hpp"
#include "tembrel/build_config.hpp"

namespace tembrel::app::commands {
namespace {

struct Protocol {
  std::map<std::string, std::vector<std::string>> commands;  // name -> argument keys
  std::vector<std::string> events;
};

// The groups of each entry between the line `start` and the first line that begins with `end`;
// comment and blank lines may stand between the entries. Any other line fails the test.
std::vector<std::vector<std::string>> read_list(const std::vector<std::string>& lines, const std::string& start,
                                                const std::string& end, const std::regex& entry) {
  std::vector<std::vector<std::string>> out;
  auto line = std::find(lines.begin(), lines.end(), start);
  if (line == lines.end()) {
    ADD_FAILURE() << "no line `" << start << "`";
    return out;
  }
  static const std::regex skipped(R"(\s*(//.*)?)");
  for (++line; line != lines.end(); ++line) {
    if (line->starts_with(end)) return out;
    std::smatch m;
    if (std::regex_match(*line, m, entry)) {
      out.emplace_back(m.begin() + 1, m.end());
    } else if (!std::regex_match(*line, skipped)) {
      ADD_FAILURE() << "line " << (line - lines.begin()) + 1 << " is no entry of its list: " << *line;
    }
  }
  ADD_FAILURE() << "the list of `" << start << "` has no end `" << end << "`";
  return out;
}

Protocol read_protocol(const std::vector<std::string>& lines) {
  Protocol p;
  static const std::regex command_entry(R"(\s*([a-z0-9_]+): \[(.*)\],?\s*)");
  static const std::regex key(R"regex(\s*"([^"]+)"\s*)regex");
  static const std::regex blank(R"(\s*)");
  for (const auto& entry : read_list(lines, "export const COMMAND_ARGS = {", "} as const", command_entry)) {
    std::vector<std::string> keys;
    std::stringstream list(entry[1]);
    for (std::string item; std::getline(list, item, ',');) {
      std::smatch k;
      if (std::regex_match(item, k, key)) {
        keys.push_back(k[1].str());
      } else if (!std::regex_match(item, blank)) {
        ADD_FAILURE() << entry[0] << ": argument key " << item << " is not a quoted name";
      }
    }
    if (!p.commands.emplace(entry[0], std::move(keys)).second) ADD_FAILURE() << entry[0] << " is listed twice";
  }
  static const std::regex event_entry(R"regex(\s*"([^"]+)",?\s*)regex");
  for (const auto& entry : read_list(lines, "export const EVENT_NAMES = [", "] as const", event_entry))
    p.events.push_back(entry[0]);
  return p;
}

class InterfaceProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* other = std::getenv("TEMBREL_UI_PROTOCOL");
    path_ = other && *other ? other : std::string(build::kSourceDir) + "/ui/src/protocol.ts";
    std::ifstream in(path_);
    ASSERT_TRUE(in) << "cannot read " << path_;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    protocol_ = read_protocol(lines);
  }

  std::string path_;
  Protocol protocol_;
};

TEST_F(InterfaceProtocol, ListsEveryCommandOfTheCoreWithTheKeysItTakes) {
  SCOPED_TRACE(path_);
  const auto table = program_command_table();
  std::map<std::string, std::vector<std::string>> core;
  for (const auto& command : table->commands()) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < command.info.param_count; ++i) {
      const Param& p = command.info.params[i];
      if (!p.is_state) keys.emplace_back(p.key);
    }
    core.emplace(std::string(command.info.name), std::move(keys));
  }
  for (const auto& [name, keys] : core) {
    auto it = protocol_.commands.find(name);
    if (it == protocol_.commands.end()) {
      ADD_FAILURE() << name << " is a command of the core but not of the interface";
    } else {
      EXPECT_EQ(it->second, keys) << name << " takes [" << fmt::format("{}", fmt::join(keys, ", "))
                                  << "] in the core";
    }
  }
  for (const auto& [name, keys] : protocol_.commands) {
    if (!core.contains(name)) ADD_FAILURE() << name << " is a command of the interface but not of the core";
  }
}

TEST_F(InterfaceProtocol, ListsEveryEventTheCoreSends) {
  SCOPED_TRACE(path_);
  std::set<std::string> core;
  for (const auto& event : shell::events::kAll) core.emplace(event.name);
  ASSERT_EQ(core.size(), shell::events::kAll.size()) << "the core names an event twice";
  std::set<std::string> listed;
  for (const auto& name : protocol_.events) {
    if (!listed.insert(name).second) ADD_FAILURE() << name << " is listed twice";
  }
  for (const auto& name : core) {
    if (!listed.contains(name)) ADD_FAILURE() << name << " is sent by the core but not listed by the interface";
  }
  for (const auto& name : listed) {
    if (!core.contains(name)) ADD_FAILURE() << name << " is listed by the interface but not sent by the core";
  }
}

}  // namespace
}  // namespace tembrel::app::commands
