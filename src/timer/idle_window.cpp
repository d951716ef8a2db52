#include "timer/idle_window.hpp"

#include <fmt/format.h>

#include "timer/log_targets.hpp"
#include "util/log.hpp"

namespace tembrel::timer {

std::string_view reason_name(IdleReason r) {
  switch (r) {
    case IdleReason::PROMPT: return "PROMPT";
    case IdleReason::AUTO_DISCARDED: return "AUTO_DISCARDED";
    case IdleReason::AUTO_KEPT: return "AUTO_KEPT";
    case IdleReason::SLEEP_PAUSED: return "SLEEP_PAUSED";
  }
  return "PROMPT";
}

std::string_view reason_log_word(IdleReason r) {
  switch (r) {
    case IdleReason::PROMPT: return "Prompt";
    case IdleReason::AUTO_DISCARDED: return "AutoDiscarded";
    case IdleReason::AUTO_KEPT: return "AutoKept";
    case IdleReason::SLEEP_PAUSED: return "SleepPaused";
  }
  return "Prompt";
}

std::string idle_route(std::uint64_t idle_secs, IdleReason reason) {
  return fmt::format("/idle?idle_secs={}&reason={}", idle_secs, reason_name(reason));
}

namespace {

void notify_idle_paused(TimerUi& ui, std::uint64_t idle_secs) {
  if (idle_secs < 60)
    ui.show_notice("Timer paused \u2014 open Tembrel to keep or discard that time.");
  else
    ui.show_notice(fmt::format("Timer paused after {} min away \u2014 open Tembrel to keep or discard that time.",
                               idle_secs / 60));
}

}  // namespace

bool open_idle_window(TimerUi& ui, IdleWindowLoadState& state, std::uint64_t idle_secs, IdleReason reason) {
  const auto route = idle_route(idle_secs, reason);
  bool built = false;
  if (!ui.idle_window_exists()) {
    log::info(kActorTarget, "[window] creating 'idle' webview (idle_secs={})", idle_secs);
    if (auto r = ui.build_idle_window(route); !r) {
      log::error(kActorTarget, "[timer] failed to open idle window: {} \u2014 deferring", r.error());
      return false;
    }
    built = true;
  } else {
    state.generation.fetch_add(1);
    // The route holds digits and a reason name only; written as a JSON string all the same.
    ui.eval_in_idle_window(fmt::format("window.location.href = {};", shell::JsonValue(route).dump()));
  }
  ui.present_idle_window();
  ui.emit_idle_active(true);
  ui.lock_main_for_idle();
  ui.focus_idle_window();
  notify_idle_paused(ui, idle_secs);
  if (built) state.generation.fetch_add(1);
  return true;
}

void on_idle_page_load(IdleWindowLoadState& state, IdlePageLoad event) {
  const auto stage = static_cast<std::uint64_t>(event);
  if (event == IdlePageLoad::Started)
    log::info(kActorTarget, "[window] idle: page load started");
  else
    log::info(kActorTarget, "[window] idle: page load finished");
  IdleWindowLoadState::raise_to(state.load_mark, state.generation.load() * 4 + stage);
}

std::string idle_confirm_report_text(IdleReason reason, std::string_view fault, std::string_view page_load,
                                     std::int64_t secs) {
  return fmt::format(
      "Idle window never confirmed within {}s (mode={}, fault={}, page_load={}) \u2014 torn down, will re-present on "
      "user activity",
      secs, reason_log_word(reason), fault, page_load);
}

}  // namespace tembrel::timer
