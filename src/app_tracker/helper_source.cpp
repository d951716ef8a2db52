#include "app_tracker/helper_source.hpp"

#include <algorithm>
#include <system_error>

#include "util/log.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/unicode.hpp"

namespace tembrel::app_tracker {

namespace {
constexpr std::string_view kHelperSourceTarget = "tembrel_lib::app_tracker::helper_source";
constexpr std::size_t kReadBuffer = 8 * 1024;
}  // namespace

// ---- line queue ----

bool HelperLineQueue::put(sampling::LineSplitter::Line line) {
  {
    std::lock_guard lock(mu_);
    if (consumer_gone_) return false;
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
  return true;
}

void HelperLineQueue::producer_done() {
  {
    std::lock_guard lock(mu_);
    producer_done_ = true;
  }
  cv_.notify_all();
}

void HelperLineQueue::consumer_gone() {
  std::lock_guard lock(mu_);
  consumer_gone_ = true;
  lines_.clear();
}

HelperLineQueue::Pop HelperLineQueue::pop_for(std::chrono::nanoseconds limit, sampling::LineSplitter::Line& out) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return !lines_.empty() || producer_done_; })) return Pop::TimedOut;
  if (lines_.empty()) return Pop::Disconnected;
  out = std::move(lines_.front());
  lines_.pop_front();
  return Pop::Line;
}

void read_helper_lines(platform::UniqueFd stdout_read, std::shared_ptr<HelperLineQueue> queue,
                       std::shared_ptr<platform::SharedChild> helper) {
  sampling::LineSplitter splitter;
  char buf[kReadBuffer];
  auto deliver = [&](sampling::LineSplitter::Line line) {
    if (!line.overlong && !util::is_valid_utf8(line.text)) return false;
    return queue->put(std::move(line));
  };
  for (bool go = true; go;) {
    auto n = platform::read_some(stdout_read.get(), buf, sizeof buf);
    if (!n || *n == 0) {
      if (n) {
        if (auto last = splitter.finish()) (void)deliver(std::move(*last));
      }
      break;
    }
    for (auto& line : splitter.feed(std::string_view(buf, *n))) {
      if (!deliver(std::move(line))) {
        go = false;
        break;
      }
    }
  }
  stdout_read.reset();
  queue->producer_done();
  if (helper) helper->reap_when_ended();
}

// ---- source ----

HelperSourceOptions HelperSourceOptions::for_path(std::string path, std::shared_ptr<const util::Clock> clock,
                                                  std::function<void(std::string)> report_warning) {
  HelperSourceOptions o;
  o.helper_path = std::move(path);
  o.clock = std::move(clock);
  o.report_warning = std::move(report_warning);
  return o;
}

HelperSource::HelperSource(HelperSourceOptions options) : opt_(std::move(options)) {
  opt_.clock = util::required_clock(std::move(opt_.clock), "the window helper source");
  if (!opt_.report_warning) opt_.report_warning = [](std::string) {};
}

HelperSource::~HelperSource() { stop_running(); }

std::optional<std::int64_t> HelperSource::running_pid() const {
  if (!running_) return std::nullopt;
  return running_->process->pid();
}

void HelperSource::stop_running() {
  if (!running_) return;
  // Errors only when its reader has already reaped it.
  (void)running_->process->kill();
  (void)running_->process->wait();
  running_->lines->consumer_gone();
  running_.reset();  // closes its standard input
}

bool HelperSource::start() {
  if (retry_not_before_ && opt_.clock->now_mono() < *retry_not_before_) return false;
  auto child = platform::ChildProcess::spawn(opt_.helper_path);
  if (!child) {
    log::warn(kHelperSourceTarget, "[helper] cannot start {}: {}", opt_.helper_path, child.error().message());
    note_failure("cannot start");
    return false;
  }
  if (!child->stdin_pipe() || !child->stdout_pipe()) {
    (void)child->kill();
    (void)child->wait();
    note_failure("no pipes");
    return false;
  }
  auto lines = std::make_shared<HelperLineQueue>();
  auto stdin_write = child->take_stdin();
  auto stdout_read = std::make_shared<platform::UniqueFd>(child->take_stdout());
  auto process = std::make_shared<platform::SharedChild>(std::move(*child));
  util::runtime::NamedThread reader;
  try {
    reader = util::runtime::NamedThread("helper-reader", [stdout_read, lines, process]() mutable {
      read_helper_lines(std::move(*stdout_read), lines, process);
    });
  } catch (const std::system_error& e) {
    log::warn(kHelperSourceTarget, "[helper] cannot start reader thread: {}", e.what());
    note_failure("no reader thread");
    // Its standard input closes with `stdin_write`: the helper ends by itself at end of input.
    lines->consumer_gone();
    return false;
  }
  log::info(kHelperSourceTarget, "[helper] started pid={}", process->pid());
  running_.emplace(RunningHelper{std::move(process), std::move(stdin_write), std::move(lines), opt_.clock->now_mono(),
                                 std::move(reader)});
  return true;
}

std::optional<sampling::WindowSample> HelperSource::sample() {
  if (!running_ && !start()) return std::nullopt;
  if (!platform::write_all(running_->stdin.get(), sampling::HELPER_REQUEST_LINE)) {
    fail("pipe closed while asking");
    return std::nullopt;
  }
  sampling::LineSplitter::Line line;
  // The helper answers in real time, whatever clock the source keeps.
  switch (running_->lines->pop_for(opt_.deadline, line)) {
    case HelperLineQueue::Pop::TimedOut:
      fail("no answer within the deadline");
      return std::nullopt;
    case HelperLineQueue::Pop::Disconnected:
      fail("stdout closed");
      return std::nullopt;
    case HelperLineQueue::Pop::Line:
      break;
  }
  auto answer = line.overlong ? sampling::ClassifiedAnswer{} : sampling::classify_answer_line(line.text);
  switch (answer.kind) {
    case sampling::AnswerKind::Sample:
      failures_ = 0;
      retry_not_before_.reset();
      return std::move(answer.sample);
    case sampling::AnswerKind::HelperError:
      return std::nullopt;
    case sampling::AnswerKind::Unusable:
      fail("unusable answer");
      return std::nullopt;
  }
  return std::nullopt;
}

void HelperSource::fail(std::string_view reason) {
  if (running_) {
    const auto ran = opt_.clock->now_mono() - running_->started_at;
    const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ran).count());
    stop_running();
    if (secs >= HELPER_STREAK_RESET_SECS) failures_ = 0;
    log::info(kHelperSourceTarget, "[helper] died after {}s ({})", secs, reason);
  }
  note_failure(reason);
}

void HelperSource::note_failure(std::string_view reason) {
  if (failures_ != UINT32_MAX) ++failures_;
  const auto n = failures_;
  if (n == 3) opt_.report_warning(fmt::format("OS-sampling helper failed {} times in a row ({})", n, reason));
  if (n >= 3) {
    const auto exp = std::min<std::uint32_t>(n - 3, 16);
    const std::int64_t secs = std::min<std::int64_t>(5LL << exp, 60);
    retry_not_before_ = opt_.clock->now_mono() + std::chrono::seconds{secs};
  } else {
    retry_not_before_.reset();
  }
}

}  // namespace tembrel::app_tracker
