#pragma once
// The os-sampler thread: it takes sample requests from the application tracker one at a time
// and answers each from the desktop itself or through the helper program. The queue between
// them holds one request; each request carries its own one-shot answer slot.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_tracker/sampling/window_sample.hpp"
#include "util/clock.hpp"
#include "util/runtime/named_thread.hpp"

namespace tembrel::app_tracker {

using sampling::WindowSample;

// One request's answer slot: the worker puts one answer (a sample or none); the asker waits a
// while and may give up, after which an answer is refused.
class SampleRequest {
 public:
  enum class Wait { Answered, Closed, TimedOut };

  // False when the asker has given up (the answer is dropped).
  bool put(std::optional<WindowSample> answer);
  // The worker drops the request without answering.
  void close();
  // Waits up to `limit`; on time-out the request is abandoned.
  Wait wait_for(std::chrono::nanoseconds limit, std::optional<WindowSample>& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::optional<WindowSample>> answer_;
  bool closed_ = false;
  bool abandoned_ = false;
};

using SampleRequestPtr = std::shared_ptr<SampleRequest>;

enum class QueueSendError { Full, Closed };

class SampleQueue {
 public:
  std::expected<void, QueueSendError> try_send(SampleRequestPtr r);
  // The next request; nothing once every sender is gone.
  std::optional<SampleRequestPtr> receive();
  void close_sending();
  // The worker is gone: buffered requests are closed unanswered, later sends fail.
  void close_receiving();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SampleRequestPtr> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The actor's end of the queue; the queue reads closed to the worker once this goes away. It
// owns the worker's thread when given one: going away, it waits for the sample in hand.
class SampleSender {
 public:
  explicit SampleSender(std::shared_ptr<SampleQueue> q, util::runtime::NamedThread worker = {})
      : q_(std::move(q)), worker_(std::move(worker)) {}
  SampleSender(SampleSender&&) noexcept = default;
  SampleSender& operator=(SampleSender&& o) noexcept {
    if (this != &o) {
      end();
      q_ = std::move(o.q_);
      worker_ = std::move(o.worker_);
    }
    return *this;
  }
  ~SampleSender() { end(); }
  std::expected<void, QueueSendError> try_send(SampleRequestPtr r) { return q_->try_send(std::move(r)); }

 private:
  void end() {
    if (q_) q_->close_sending();
    worker_.join();
  }
  std::shared_ptr<SampleQueue> q_;
  util::runtime::NamedThread worker_;
};

// Takes one sample; may throw (the worker survives it).
using SampleFn = std::function<std::optional<WindowSample>()>;

// The worker loop shared by both modes: each request gets `sample`'s answer, or none when it
// failed with a fault (logged). Returns once every sender is gone.
void run_sampler_worker(SampleQueue& queue, const SampleFn& sample);
// The in-process worker: the session's own desktop.
void run_in_process_worker(std::shared_ptr<SampleQueue> queue);
// The helper-backed worker: one helper program at `helper_path`, killed and reaped at the end.
// `report_warning` gets the warning of a failing helper (see HelperSourceOptions).
void run_helper_worker(std::shared_ptr<SampleQueue> queue, const std::string& helper_path,
                       std::shared_ptr<const util::Clock> clock, std::function<void(std::string)> report_warning);

// What the choice of sampler reads; tests give their own.
struct SamplerEnvironment {
  // TEMBREL_OS_HELPER, nothing when unset.
  std::function<std::optional<std::string>()> helper_variable;
  // The running executable's path, or an error text.
  std::function<std::expected<std::string, std::string>()> executable_path;
  // Starts the os-sampler thread with a worker body: the thread (none when the body was run
  // some other way), or the error text when it cannot.
  std::function<std::expected<util::runtime::NamedThread, std::string>(std::function<void()> body)> start_thread;
  // The workers (defaults: the real ones).
  std::function<void(std::shared_ptr<SampleQueue>)> in_process_worker;
  std::function<void(std::shared_ptr<SampleQueue>, std::string)> helper_worker;
};
// The real environment; `clock` paces the helper's restarts, `report_helper_warning` gets the
// warning of a failing helper (empty: it is only logged).
SamplerEnvironment system_sampler_environment(std::shared_ptr<const util::Clock> clock,
                                              std::function<void(std::string)> report_helper_warning = {});

inline constexpr const char* HELPER_ENV_VAR = "TEMBREL_OS_HELPER";
inline constexpr const char* HELPER_FILE_NAME = "tembrel-helper";

// Chooses in-process or helper sampling once, starts the os-sampler thread and returns the
// actor's end of its queue; nothing when the thread could not be started.
std::optional<SampleSender> start_os_sampler(const SamplerEnvironment& env);
std::optional<SampleSender> start_os_sampler(std::shared_ptr<const util::Clock> clock,
                                             std::function<void(std::string)> report_helper_warning);
std::optional<SampleSender> spawn_in_process_sampler(const SamplerEnvironment& env);

}  // namespace tembrel::app_tracker
