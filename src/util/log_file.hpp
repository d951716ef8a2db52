#pragma once
// The log file and standard-output targets: one line per record,
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" in UTC, and a size-rotated current file
// with a fixed number of dated files beside it.
#include "util/clock.hpp"
#include "util/log.hpp"

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tembrel::log {

inline constexpr std::uint64_t LOG_MAX_FILE_BYTES = 5'000'000;
inline constexpr std::size_t LOG_ROTATED_KEEP = 2;

struct LogFileError {
  std::string message;
};

// A text as it goes into a line: nothing in it may end the line or steer a terminal, so a name
// or an id from outside cannot forge a line of its own. Line feed and carriage return become
// "\n" and "\r", the other C0 controls and DEL "\xNN", the C1 controls (U+0080..U+009F) "\u00NN".
// A tab stays: it ends nothing. A backslash stays too, so "\n" may also be those two characters.
std::string escape_log_text(std::string_view text);
// One record as a line, line feed included; the target and the message escaped as above.
std::string format_log_line(util::UtcTime at, const Record& record);
// "<base>_YYYY-MM-DD_HH-MM-SS.log" for a rotation at `at` (UTC).
std::string dated_log_name(std::string_view base_name, util::UtcTime at);

// The current log file "<base>.log" in `directory`, rotated by size into dated files.
// Not thread-safe: LogFileSink serialises access.
class RotatingLogFile {
 public:
  struct Options {
    std::filesystem::path directory;
    std::string base_name = "Tembrel";
    std::uint64_t max_bytes = LOG_MAX_FILE_BYTES;
    std::size_t keep = LOG_ROTATED_KEEP;
    std::shared_ptr<const util::Clock> clock = util::system_clock();
  };

  // Creates the directory when missing, opens (or creates) the current file for appending,
  // rotates it when it already holds max_bytes or more, and prunes the dated files.
  static std::expected<RotatingLogFile, LogFileError> open(Options options);

  RotatingLogFile(RotatingLogFile&& o) noexcept;
  RotatingLogFile& operator=(RotatingLogFile&& o) noexcept;
  ~RotatingLogFile();

  // Adds the bytes of one line to what is pending.
  void write(std::string_view bytes);
  // Writes what is pending, rotating first when it would take the file past the limit. On an
  // error nothing more is written: the remaining bytes stay pending for the next flush.
  std::expected<void, LogFileError> flush();

  const std::filesystem::path& current_path() const { return current_; }
  std::uint64_t current_size() const { return size_; }
  std::size_t pending_bytes() const { return pending_.size(); }
  // A link stood where the current file goes, and was removed.
  bool removed_link() const { return removed_link_; }

 private:
  explicit RotatingLogFile(Options options);
  std::expected<void, LogFileError> open_current();
  std::expected<void, LogFileError> rotate();
  std::expected<void, LogFileError> prune(std::size_t keep);
  void close_current();

  Options opt_;
  std::filesystem::path current_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string pending_;
  bool removed_link_ = false;
};

// The log-file target: composes the line, then writes and flushes it under one lock.
class LogFileSink final : public Sink {
 public:
  explicit LogFileSink(RotatingLogFile file, std::shared_ptr<const util::Clock> clock = util::system_clock());
  void write(const Record& record) override;

 private:
  std::shared_ptr<const util::Clock> clock_;
  std::mutex mu_;
  RotatingLogFile file_;
};

// The standard-output (or standard-error) target, same line layout.
class StreamSink final : public Sink {
 public:
  explicit StreamSink(std::shared_ptr<const util::Clock> clock = util::system_clock(), std::FILE* stream = stdout);
  void write(const Record& record) override;

 private:
  std::shared_ptr<const util::Clock> clock_;
  std::FILE* stream_;
  std::mutex mu_;
};

// What the logging plug-in sets up when the application is built.
struct LoggingSetup {
  std::filesystem::path directory;  // the log directory
  std::string base_name = "Tembrel";  // the product name
  std::uint64_t max_bytes = LOG_MAX_FILE_BYTES;
  std::size_t keep = LOG_ROTATED_KEEP;
  bool to_stdout = true;
  std::shared_ptr<const util::Clock> clock = util::system_clock();
};

// The installed targets; remove() takes them out again (tests).
struct InstalledLogging {
  std::shared_ptr<Sink> stdout_sink;  // standard error when there is no log file
  std::shared_ptr<Sink> file_sink;
  bool removed_link = false;  // a link in place of the current file was removed
  void remove();
};

// Sets level Info and installs standard output, then the log file, and writes the records held
// since hold_early_records(). Fails (and installs nothing) when the directory or the current
// file cannot be created or opened.
std::expected<InstalledLogging, LogFileError> install_logging(LoggingSetup setup);
// When there is no log file to be had: sets level Info and installs standard error as the only
// target, then writes the records held since hold_early_records() there.
InstalledLogging install_stderr_logging(std::shared_ptr<const util::Clock> clock = util::system_clock());

}  // namespace tembrel::log
