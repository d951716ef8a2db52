#pragma once
// Crash-report events as the Sentry protocol carries them.
#include "util/clock.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::crash {

enum class Level { Debug, Info, Warning, Error, Fatal };
// "debug", "info", "warning", "error", "fatal"
std::string_view level_word(Level level);

// A frame of a crashed thread: its address, and the module it lay in with its offset in that
// module's file (none when it lay in no known module).
struct StackFrame {
  std::uintptr_t address = 0;
  std::string module;  // as the service is to see it: a crash record's frames give the file name alone
  std::uintptr_t module_offset = 0;
};

struct ExceptionInfo {
  std::string type;   // the exception's type name
  std::string value;  // its message
  // A fatal signal's number: the failure was caught by a signal handler and not handled.
  std::optional<int> signal;
  std::vector<StackFrame> frames;  // innermost first; none: no stack trace
};

struct Attachment {
  std::string filename;
  std::string content_type = "application/octet-stream";
  std::string bytes;
};

struct Event {
  std::string event_id;  // 32 lowercase hex digits (a UUID without hyphens)
  Level level = Level::Error;
  std::optional<std::string> message;
  std::vector<ExceptionInfo> exceptions;
  std::string release;
  std::string environment;
  util::UtcTime timestamp{};
  std::string logger;
  std::map<std::string, std::string> tags;
  // Values attached to this one event (JSON texts, numbers, arrays...).
  std::map<std::string, nlohmann::ordered_json> extra;
  // Groups events on the service; empty leaves the grouping to the service.
  std::vector<std::string> fingerprint;

  nlohmann::ordered_json to_json() const;
};

// A fresh event id.
std::string new_event_id();
// "0d7a2c1e6b8f4a539e213c5f7d9b1a04" -> "0d7a2c1e-6b8f-4a53-9e21-3c5f7d9b1a04"; other texts unchanged.
std::string hyphenated_id(std::string_view event_id);

}  // namespace tembrel::crash
