#include "tracker/input_hook.hpp"

#include <thread>

#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/unix_time.hpp"

namespace tembrel::tracker {
namespace {

using log::kInputHookTarget;

std::string_view refusal_text(platform::HookInstallError::Stage stage) {
  switch (stage) {
    case platform::HookInstallError::Stage::Display: return "[input-hook] no display connection: {} \u2014 OS idle clock stays in use";
    case platform::HookInstallError::Stage::Keyboard: return "[input-hook] keyboard hook refused: {} \u2014 OS idle clock stays in use";
    case platform::HookInstallError::Stage::Mouse: return "[input-hook] mouse hook refused: {} \u2014 OS idle clock stays in use";
  }
  return "[input-hook] hook refused: {} \u2014 OS idle clock stays in use";
}

}  // namespace

InputHook::InputHook(std::shared_ptr<platform::RawInputSource> source,
                     std::shared_ptr<platform::SystemIdleClock> os_clock, std::shared_ptr<const util::Clock> clock,
                     ThreadStarter start_thread)
    : source_(std::move(source)), os_clock_(std::move(os_clock)), clock_(std::move(clock)) {
  if (start_thread) {
    start_thread_ = std::move(start_thread);
  } else {
    start_thread_ = [this](std::string name, std::function<void()> body) {
      return start_owned_thread(std::move(name), std::move(body));
    };
  }
}

InputHook::~InputHook() {
  {
    std::lock_guard lock(session_mu_);
    ending_ = true;
  }
  stop_installed();
  std::vector<util::runtime::NamedThread> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads.swap(threads_);
  }
  threads.clear();  // joins
}

std::error_code InputHook::start_owned_thread(std::string name, std::function<void()> body) {
  std::lock_guard lock(threads_mu_);
  // A reinstallation ended the thread before: let it go.
  std::erase_if(threads_, [](const util::runtime::NamedThread& t) { return t.finished(); });
  try {
    threads_.emplace_back(std::move(name), [body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::error(kInputHookTarget, "[input-hook] thread failed: {}", e.what());
      }
    });
    return {};
  } catch (const std::system_error& e) {
    return e.code();
  }
}

std::uint64_t InputHook::now_secs() const {
  const auto s = util::unix_seconds(*clock_);
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::int64_t InputHook::now_boot_ns() const { return clock_->now_boot().time_since_epoch().count(); }

void InputHook::stamp_input() {
  last_input_boot_ns_.store(now_boot_ns());
  last_input_secs_.store(now_secs());
}

void InputHook::start_input_hook() {
  const std::uint64_t generation = next_hook_generation_.fetch_add(1);
  if (auto err = start_thread_("input-hook", [this, generation] { input_hook_thread(generation); })) {
    log::warn(kInputHookTarget, "[input-hook] thread could not be spawned: {} \u2014 OS idle clock stays in use", err.message());
  }
}

void InputHook::input_hook_thread(std::uint64_t generation) {
  auto installed = source_->install();
  if (!installed) {
    log::write(log::Level::Warn, kInputHookTarget,
               fmt::format(fmt::runtime(refusal_text(installed.error().stage)), installed.error().text));
    return;
  }
  std::shared_ptr<platform::RawInputSession> session = std::move(*installed);
  {
    std::lock_guard lock(session_mu_);
    if (ending_) return;  // closes the connection it just opened
    installed_session_ = session;
  }
  stamp_input();
  hook_generation_.store(generation);
  hook_lost_warned_.store(false);
  log::info(kInputHookTarget, "[input-hook] installed (gen {}) \u2014 idle measured from real input", generation);

  std::optional<platform::PointerPoint> last_mouse_point;
  const auto end = session->run([&](const platform::RawInputEvent& e) { on_raw_event(e, last_mouse_point); });
  if (end == platform::RawInputSession::End::ConnectionLost) {
    log::warn(kInputHookTarget, "[input-hook] display connection lost (gen {})", generation);
  }
  {
    std::lock_guard lock(session_mu_);
    if (installed_session_ == session) installed_session_.reset();
  }
  session.reset();
  std::uint64_t expected = generation;
  hook_generation_.compare_exchange_strong(expected, 0);
  log::info(kInputHookTarget, "[input-hook] removed (gen {})", generation);
}

void InputHook::on_raw_event(const platform::RawInputEvent& event,
                             std::optional<platform::PointerPoint>& last_mouse_point) {
  if (event.kind == platform::RawInputKind::Motion && last_mouse_point == event.point) return;
  if (event.kind != platform::RawInputKind::Key) last_mouse_point = event.point;
  stamp_input();
}

std::optional<std::uint64_t> InputHook::check_input_hook(std::uint64_t listener_last_activity_secs) {
  if (hook_generation_.load() != 0) {
    const std::uint64_t now = now_secs();
    const std::uint64_t hook = last_input_secs_.load();
    const std::uint64_t limit =
        hook > UINT64_MAX - HOOK_LAG_TOLERANCE_SECS ? UINT64_MAX : hook + HOOK_LAG_TOLERANCE_SECS;
    if (listener_last_activity_secs <= limit) {
      const auto idle_ns = now_boot_ns() - last_input_boot_ns_.load();
      return idle_ns > 0 ? static_cast<std::uint64_t>(idle_ns / 1'000'000'000) : 0;
    }
    if (!hook_lost_warned_.exchange(true)) {
      log::warn(kInputHookTarget,
                "[input-hook] listener saw input the hook did not \u2014 presuming it was removed by Windows; OS idle "
                "clock in use until it is reinstalled");
    }
    const std::int64_t last = last_reinstall_boot_ns_.load();
    const std::int64_t boot = now_boot_ns();
    if (last == kNever || (boot - last) / 1'000'000'000 > static_cast<std::int64_t>(HOOK_REINSTALL_MIN_GAP_SECS)) {
      last_reinstall_boot_ns_.store(boot);
      last_reinstall_secs_.store(now);
      stop_installed();
      start_input_hook();
    }
  }
  if (!os_clock_) return std::nullopt;
  return os_clock_->idle_seconds();
}

void InputHook::stop_installed() {
  std::shared_ptr<platform::RawInputSession> session;
  {
    std::lock_guard lock(session_mu_);
    session = installed_session_;
  }
  if (session) session->stop();
}

}  // namespace tembrel::tracker
