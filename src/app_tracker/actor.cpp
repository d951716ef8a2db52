#include "app_tracker/actor.hpp"

#include <random>

#include "app_tracker/address_host.hpp"
#include "app_tracker/log_targets.hpp"
#include "crash/client.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"
#include "util/unix_time.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app_tracker {

namespace {

std::string debug_slot(const std::optional<std::int64_t>& s) {
  return s ? fmt::format("Some({})", *s) : std::string("None");
}

bool names_own_program(std::string_view name) {
  // Full Unicode lower-casing maps nothing outside ASCII onto these letters.
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("tembrel") != std::string::npos;
}

}  // namespace

std::string_view sample_error_name(SampleError e) {
  switch (e) {
    case SampleError::Os: return "Os";
    case SampleError::Busy: return "Busy";
    case SampleError::Timeout: return "Timeout";
    case SampleError::WorkerGone: return "WorkerGone";
  }
  return "";
}

AppTracker::AppTracker(AppTrackerInputs inputs) : in_(std::move(inputs)) {
  in_.clock = util::required_clock(std::move(in_.clock), "the app tracker");
  log::info(kActorTarget, "[app_tracker] actor started");
  sampler_ = in_.start_sampler
                 ? in_.start_sampler()
                 : start_os_sampler(in_.clock, crash::crash_report_sender(in_.crash_reports, crash::Level::Warning));
}

bool AppTracker::flush_to(std::int64_t slot) { return flush_app_usage(*in_.pool, pending_, slot); }

std::expected<WindowSample, SampleError> AppTracker::ask_sample() {
  if (!sampler_) return std::unexpected(SampleError::WorkerGone);
  auto request = std::make_shared<SampleRequest>();
  if (auto sent = sampler_->try_send(request); !sent) {
    return std::unexpected(sent.error() == QueueSendError::Full ? SampleError::Busy : SampleError::WorkerGone);
  }
  std::optional<WindowSample> answer;
  switch (request->wait_for(in_.answer_wait, answer)) {
    case SampleRequest::Wait::Answered:
      if (!answer) return std::unexpected(SampleError::Os);
      return std::move(*answer);
    case SampleRequest::Wait::Closed:
      return std::unexpected(SampleError::WorkerGone);
    case SampleRequest::Wait::TimedOut:
      return std::unexpected(SampleError::Timeout);
  }
  return std::unexpected(SampleError::WorkerGone);
}

void AppTracker::pass(bool flush_requested) {
  ++tick_count_;
  const bool running = in_.running->load();
  const auto slot = in_.open_slot->get();

  if (!logged_ || running != last_running_ || slot != last_slot_ ||
      tick_count_ % (running ? 6 : 720) == 0) {
    log::info(kActorTarget, "[app_tracker] alive \u2014 is_running={} slot_id={}", running, debug_slot(slot));
    logged_ = true;
    last_running_ = running;
    last_slot_ = slot;
  }

  if (slot != previous_slot_) {
    log::info(kActorTarget, "[app_tracker] slot changed: {} \u2192 {}", debug_slot(previous_slot_), debug_slot(slot));
    if (previous_slot_) {
      if (!flush_to(*previous_slot_) && !pending_.empty()) {
        log::warn(kActorTarget,
                  "[app_tracker] dropping {} app_usage entr(y/ies) that failed to flush to slot {} on slot change "
                  "\u2014 not leaking to the next slot",
                  pending_.size(), *previous_slot_);
        pending_.clear();
      }
    }
    samples_since_flush_ = 0;
    previous_slot_ = slot;
  }

  if (flush_requested) {
    if (slot) (void)flush_to(*slot);
    in_.app_usage_flushed->notify_waiters();
  }

  if (!slot || !running) return;

  const bool enabled = in_.settings->with([](const auto& s) { return s.app_tracking_enabled; });
  if (tracking_was_enabled_ && !enabled) {
    (void)flush_to(*slot);
    samples_since_flush_ = 0;
    in_.current_app->set(std::nullopt);
  }
  tracking_was_enabled_ = enabled;
  if (!enabled) return;

  auto sample = ask_sample();
  if (!sample) {
    ++failures_;
    const auto n = failures_;
    if (n <= 3 || n % 6 == 0) log::warn(kActorTarget, "[app_tracker] sample failed (#{}): {}", n, sample_error_name(sample.error()));
    return;
  }
  failures_ = 0;
  log::debug(kActorTarget, "[app_tracker] tick {} \u2014 app='{}' title='{}' url={}", samples_since_flush_, sample->app_name,
             sample->window_title, sample->url ? fmt::format("Some(\"{}\")", *sample->url) : std::string("None"));

  if (names_own_program(sample->app_name)) {
    log::debug(kActorTarget, "[app_tracker] skipping own app window");
    in_.current_app->set(std::nullopt);
    return;
  }

  const std::int64_t now_secs = util::unix_seconds(*in_.clock);
  const auto last_input = static_cast<std::int64_t>(in_.activity->last_activity_secs.load());
  const std::int64_t idle = std::max<std::int64_t>(0, util::saturating_sub(now_secs, last_input));
  if (idle > MAX_INPUT_AGE_SECS) {
    log::debug(kActorTarget, "[app_tracker] no keyboard/mouse activity \u2014 skipping app usage recording");
    in_.current_app->set(std::nullopt);
    return;
  }

  in_.current_app->set(sample->app_name);
  const bool full = in_.settings->with([](const auto& s) { return s.full_url_tracking_enabled; });
  UsageKey key{std::move(sample->app_name), std::move(sample->window_title), recorded_address(sample->url, full)};
  auto [it, inserted] = pending_.try_emplace(std::move(key));
  if (inserted) it->second.started_at = util::format_rfc3339_offset(util::line_now(*in_.clock, in_.wall_offset.get()));
  it->second.duration_secs += SAMPLE_SECS;

  ++samples_since_flush_;
  if (samples_since_flush_ >= SAMPLES_PER_FLUSH) {
    if (flush_to(*slot)) samples_since_flush_ = 0;
  }
}

void run_app_tracker_actor(AppTrackerInputs inputs, std::stop_token stop) {
  using steady = std::chrono::steady_clock;
  auto flush = inputs.app_usage_flush;
  // The timer waits for an answer only while somebody answers.
  util::runtime::NotifyListener listening(flush);
  AppTracker actor(std::move(inputs));
  std::mt19937 coin{std::random_device{}()};
  auto next_tick = steady::now();  // the first tick comes at once
  // A stop wakes the wait the way a flush request does; the loop then sees the stop first.
  std::stop_callback wake(stop, [&] { flush->notify_waiters(); });
  for (;;) {
    const auto now = steady::now();
    const bool flush_ready = flush->wait_blocking_for(now < next_tick ? next_tick - now : steady::duration::zero());
    if (stop.stop_requested()) return;
    const auto after = steady::now();
    const bool tick_due = after >= next_tick;
    if (flush_ready && (!tick_due || (coin() & 1) != 0)) {
      actor.pass(true);
      continue;
    }
    // The flush request lost the draw: it stays pending for the next pass.
    if (flush_ready) flush->notify_one();
    if (!tick_due) continue;
    actor.pass(false);
    next_tick += APP_TRACKER_PERIOD;
    const auto done = steady::now();
    if (next_tick <= done) next_tick = done + (APP_TRACKER_PERIOD - (done - next_tick) % APP_TRACKER_PERIOD);
  }
}

}  // namespace tembrel::app_tracker
