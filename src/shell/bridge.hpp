#pragma once
// The command bridge: a window calls a named command with JSON arguments and gets exactly one
// answer, a JSON result or a JSON error (a text, or an object such as {"reason","message"}).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::shell {

class AppHandle;

// The arguments of a call: JSON, or raw bytes when a page sent a binary payload.
using CommandArgs = std::variant<JsonValue, std::vector<std::uint8_t>>;

// The answer channel of one call. Copies share it; the first resolve() or reject() answers,
// later ones are ignored and return false. When the last copy goes away unanswered the call is
// rejected with kUnansweredText, so a page never waits forever.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, JsonValue value)>;
  explicit Responder(Deliver deliver);

  bool resolve(JsonValue value) const;
  bool reject(JsonValue error) const;
  bool answered() const;

  static constexpr const char* kUnansweredText = "command ended without an answer";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string window_label;
  std::string command;
  CommandArgs args;
  Responder responder;
};

// The program's command handler. Returns false when the name is none of its commands; the shell
// then rejects the call with "Command <name> not found". When it returns true it owns the answer
// (it may have copied the responder into a task).
using CommandHandler = std::function<bool(const AppHandle&, Invocation&)>;

std::string command_not_found_text(std::string_view command);

}  // namespace tembrel::shell
