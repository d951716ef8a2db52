#pragma once
// The client side of tembrel-helper: at most one running helper, started at the first request,
// one exchange per request within a deadline, and every broken exchange treated as the death of
// that helper (killed, reaped, counted), with new starts paced after repeated failures.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_tracker/sampling/helper_protocol.hpp"
#include "app_tracker/sampling/window_sample.hpp"
#include "platform/child_process.hpp"
#include "util/clock.hpp"
#include "util/runtime/named_thread.hpp"

namespace tembrel::app_tracker {

inline constexpr std::chrono::seconds HELPER_ANSWER_DEADLINE{2};
// A helper that ran this long before it failed starts a new streak of failures.
inline constexpr std::int64_t HELPER_STREAK_RESET_SECS = 300;

// Lines from one helper's output, filled by its helper-reader thread.
class HelperLineQueue {
 public:
  enum class Pop { Line, TimedOut, Disconnected };
  // False when the consumer is gone.
  bool put(sampling::LineSplitter::Line line);
  void producer_done();
  void consumer_gone();
  // Waits up to `limit` for the next line.
  Pop pop_for(std::chrono::nanoseconds limit, sampling::LineSplitter::Line& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sampling::LineSplitter::Line> lines_;
  bool producer_done_ = false;
  bool consumer_gone_ = false;
};

// The body of a helper-reader thread: lines until end of input, a read error, a line that is not
// UTF-8 or a consumer that is gone; then the read end is closed and the queue disconnected, and
// `helper`, when given, is reaped once it has ended (a helper that ended by itself leaves no
// zombie behind until the next request).
void read_helper_lines(platform::UniqueFd stdout_read, std::shared_ptr<HelperLineQueue> queue,
                       std::shared_ptr<platform::SharedChild> helper = nullptr);

struct HelperSourceOptions {
  std::string helper_path;
  std::shared_ptr<const util::Clock> clock;  // monotonic time of starts and back-off
  std::chrono::nanoseconds deadline = HELPER_ANSWER_DEADLINE;
  // The warning sent once a streak reaches three failures (the crash reporter in the program;
  // empty: only logged).
  std::function<void(std::string)> report_warning;
  static HelperSourceOptions for_path(std::string path, std::shared_ptr<const util::Clock> clock,
                                      std::function<void(std::string)> report_warning = {});
};

class HelperSource {
 public:
  explicit HelperSource(HelperSourceOptions options);
  ~HelperSource();  // kills and reaps a running helper
  HelperSource(const HelperSource&) = delete;
  HelperSource& operator=(const HelperSource&) = delete;

  // One exchange; every problem ends in no sample and is handled here.
  std::optional<sampling::WindowSample> sample();

  std::uint32_t consecutive_failures() const { return failures_; }
  std::optional<util::MonoTime> retry_not_before() const { return retry_not_before_; }
  bool running() const { return running_.has_value(); }
  std::optional<std::int64_t> running_pid() const;

 private:
  struct RunningHelper {
    // Shared with its reader, which reaps it once its output ends.
    std::shared_ptr<platform::SharedChild> process;
    platform::UniqueFd stdin;
    std::shared_ptr<HelperLineQueue> lines;
    util::MonoTime started_at;
    // Reads the helper's answers until its output ends; joined once the helper is killed and
    // reaped (stop_running), so it never outlives it.
    util::runtime::NamedThread reader;
  };
  bool start();
  void fail(std::string_view reason);
  void note_failure(std::string_view reason);
  void stop_running();

  HelperSourceOptions opt_;
  std::optional<RunningHelper> running_;
  std::optional<util::MonoTime> retry_not_before_;
  std::uint32_t failures_ = 0;
};

}  // namespace tembrel::app_tracker
