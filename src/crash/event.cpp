#include "crash/event.hpp"

#include "tembrel/build_config.hpp"
#include "util/uuid.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

namespace tembrel::crash {

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "error";
}

std::string new_event_id() {
  std::string id = util::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

std::string hyphenated_id(std::string_view id) {
  if (id.size() != 32) return std::string(id);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(id[i]);
  }
  return out;
}

namespace {

std::string hex(std::uintptr_t v) { return fmt::format("{:#x}", v); }

// The frames oldest first, as the protocol lists them.
nlohmann::ordered_json stack_trace(const std::vector<StackFrame>& frames) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
    nlohmann::ordered_json frame{{"instruction_addr", hex(f->address)}};
    if (!f->module.empty()) {
      frame["package"] = f->module;
      frame["function"] = fmt::format("{}+{}", std::filesystem::path(f->module).filename().string(), hex(f->module_offset));
    }
    list.push_back(std::move(frame));
  }
  return nlohmann::ordered_json{{"frames", std::move(list)}};
}

}  // namespace

nlohmann::ordered_json Event::to_json() const {
  using nlohmann::ordered_json;
  ordered_json j;
  j["event_id"] = event_id;
  const double secs = std::chrono::duration<double>(timestamp.time_since_epoch()).count();
  j["timestamp"] = secs;
  j["platform"] = "native";
  j["level"] = level_word(level);
  if (!logger.empty()) j["logger"] = logger;
  j["release"] = release;
  j["environment"] = environment;
  if (message) j["message"] = ordered_json{{"formatted", *message}};
  if (!exceptions.empty()) {
    ordered_json values = ordered_json::array();
    for (auto& e : exceptions) {
      ordered_json value{{"type", e.type}, {"value", e.value}};
      if (e.signal)
        value["mechanism"] = ordered_json{{"type", "signalhandler"},
                                          {"handled", false},
                                          {"meta", {{"signal", {{"number", *e.signal}, {"name", e.type}}}}}};
      if (!e.frames.empty()) value["stacktrace"] = stack_trace(e.frames);
      values.push_back(std::move(value));
    }
    j["exception"] = ordered_json{{"values", values}};
  }
  if (!tags.empty()) j["tags"] = tags;
  if (!extra.empty()) {
    ordered_json e = ordered_json::object();
    for (const auto& [k, v] : extra) e[k] = v;
    j["extra"] = std::move(e);
  }
  if (!fingerprint.empty()) j["fingerprint"] = fingerprint;
  j["sdk"] = ordered_json{{"name", "tembrel.native"}, {"version", build::kVersion}};
  return j;
}

}  // namespace tembrel::crash
