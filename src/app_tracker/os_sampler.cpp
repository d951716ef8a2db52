#include "app_tracker/os_sampler.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app_tracker/helper_source.hpp"
#include "app_tracker/sampling/desktop_sampler.hpp"
#include "platform/child_process.hpp"
#include "util/log.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/unicode.hpp"

namespace tembrel::app_tracker {

namespace {
constexpr std::string_view kOsSamplerTarget = "tembrel_lib::app_tracker::os_sampler";
}  // namespace

// ---- answer slot ----

bool SampleRequest::put(std::optional<WindowSample> answer) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_ || closed_ || answer_) return false;
    answer_.emplace(std::move(answer));
  }
  cv_.notify_all();
  return true;
}

void SampleRequest::close() {
  {
    std::lock_guard lock(mu_);
    if (answer_) return;
    closed_ = true;
  }
  cv_.notify_all();
}

SampleRequest::Wait SampleRequest::wait_for(std::chrono::nanoseconds limit, std::optional<WindowSample>& out) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return answer_.has_value() || closed_; })) {
    abandoned_ = true;
    return Wait::TimedOut;
  }
  if (answer_) {
    out = std::move(*answer_);
    return Wait::Answered;
  }
  return Wait::Closed;
}

// ---- queue ----

std::expected<void, QueueSendError> SampleQueue::try_send(SampleRequestPtr r) {
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_ || senders_gone_) return std::unexpected(QueueSendError::Closed);
    if (!queue_.empty()) return std::unexpected(QueueSendError::Full);
    queue_.push_back(std::move(r));
  }
  cv_.notify_all();
  return {};
}

std::optional<SampleRequestPtr> SampleQueue::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
  if (queue_.empty()) return std::nullopt;
  auto r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void SampleQueue::close_sending() {
  {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
  }
  cv_.notify_all();
}

void SampleQueue::close_receiving() {
  std::deque<SampleRequestPtr> dropped;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped.swap(queue_);
  }
  for (auto& r : dropped) r->close();
}

// ---- workers ----

void run_sampler_worker(SampleQueue& queue, const SampleFn& sample) {
  while (auto request = queue.receive()) {
    std::optional<WindowSample> answer;
    try {
      answer = sample();
    } catch (...) {
      log::error(kOsSamplerTarget, "[app_tracker] OS sample panicked; worker stays alive");
      answer.reset();
    }
    // An asker that gave up refuses the answer; nothing to say about that.
    (void)(*request)->put(std::move(answer));
  }
}

void run_in_process_worker(std::shared_ptr<SampleQueue> queue) {
  auto sampler = sampling::open_desktop_sampler(true);
  run_sampler_worker(*queue, [&] { return sampler.sample(); });
  queue->close_receiving();
}

void run_helper_worker(std::shared_ptr<SampleQueue> queue, const std::string& helper_path,
                       std::shared_ptr<const util::Clock> clock, std::function<void(std::string)> report_warning) {
  {
    HelperSource source(HelperSourceOptions::for_path(helper_path, std::move(clock), std::move(report_warning)));
    run_sampler_worker(*queue, [&] { return source.sample(); });
  }  // kills and reaps a running helper
  queue->close_receiving();
}

// ---- the choice ----

SamplerEnvironment system_sampler_environment(std::shared_ptr<const util::Clock> clock,
                                              std::function<void(std::string)> report_helper_warning) {
  SamplerEnvironment env;
  env.helper_variable = []() -> std::optional<std::string> {
    const char* v = std::getenv(HELPER_ENV_VAR);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  env.executable_path = [] { return platform::current_executable_path(); };
  env.start_thread = [](std::function<void()> body) -> std::expected<util::runtime::NamedThread, std::string> {
    try {
      return util::runtime::NamedThread("os-sampler", std::move(body));
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  env.in_process_worker = [](std::shared_ptr<SampleQueue> q) { run_in_process_worker(std::move(q)); };
  env.helper_worker = [clock = std::move(clock), report = std::move(report_helper_warning)](
                          std::shared_ptr<SampleQueue> q, std::string path) {
    run_helper_worker(std::move(q), path, clock, report);
  };
  return env;
}

namespace {

std::optional<SampleSender> start_worker(const SamplerEnvironment& env, std::function<void(std::shared_ptr<SampleQueue>)> worker) {
  auto queue = std::make_shared<SampleQueue>();
  auto started = env.start_thread([queue, worker = std::move(worker)] { worker(queue); });
  if (!started) {
    log::error(kOsSamplerTarget, "[app_tracker] failed to spawn os-sampler thread: {}", started.error());
    queue->close_receiving();
    return std::nullopt;
  }
  return SampleSender(std::move(queue), std::move(*started));
}

}  // namespace

std::optional<SampleSender> spawn_in_process_sampler(const SamplerEnvironment& env) {
  return start_worker(env, env.in_process_worker);
}

std::optional<SampleSender> start_os_sampler(const SamplerEnvironment& env) {
  const auto var = env.helper_variable ? env.helper_variable() : std::nullopt;
  // Exactly "1" (valid text) asks for the helper; anything else samples in process silently.
  if (!var || *var != "1") return spawn_in_process_sampler(env);
  std::string helper_text;
  bool found = false;
  if (auto exe = env.executable_path()) {
    const std::filesystem::path exe_path(*exe);
    if (exe_path.has_parent_path()) {
      const auto helper = exe_path.parent_path() / HELPER_FILE_NAME;
      helper_text = helper.string();
      std::error_code ec;
      found = std::filesystem::exists(std::filesystem::symlink_status(helper, ec)) && !ec;
    }
  }
  if (!found) {
    log::warn(kOsSamplerTarget, "[app_tracker] helper requested but not found ({}) \u2014 sampling in process", helper_text);
    return spawn_in_process_sampler(env);
  }
  log::info(kOsSamplerTarget, "[app_tracker] sampling out of process: {}", helper_text);
  return start_worker(env, [worker = env.helper_worker, helper_text](std::shared_ptr<SampleQueue> q) {
    worker(std::move(q), helper_text);
  });
}

std::optional<SampleSender> start_os_sampler(std::shared_ptr<const util::Clock> clock,
                                             std::function<void(std::string)> report_helper_warning) {
  return start_os_sampler(system_sampler_environment(std::move(clock), std::move(report_helper_warning)));
}

}  // namespace tembrel::app_tracker
