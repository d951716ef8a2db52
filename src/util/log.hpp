#pragma once
// Logging front end. Every log line of the program goes through write(); the target is the
// module path ("tembrel_lib::timer::actor") or "audit". Sinks (standard output, the rotating log
// file) are installed by the start-up; tests use LogCapture to read what was written.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Receives every record at or above the configured level.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
void set_level(Level level);  // default Info
Level level();

// From now on, records written while no sink is installed (at or above the level) are kept, up
// to a limit, instead of going nowhere: the start-up calls it first, so what is said before the
// log file opens still reaches it.
void hold_early_records();
// Writes the kept records to the sinks installed now, in their order, and keeps no more.
void release_early_records();

void write(Level level, std::string_view target, std::string message);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Collects every record written while it lives (whatever the level setting). For tests.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // Messages only, optionally of one target.
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(std::string_view message_part) const;
  void clear();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tembrel::log
