#pragma once
// The idle prompt's window: why it is shown, its address, how the timer presents it, and how
// far its page has loaded.
#include <cstdint>
#include <string>
#include <string_view>

#include "timer/timer_handle.hpp"
#include "timer/timer_ui.hpp"

namespace tembrel::timer {

// Why the idle window is shown.
enum class IdleReason { PROMPT, AUTO_DISCARDED, AUTO_KEPT, SLEEP_PAUSED };
// "PROMPT", "AUTO_DISCARDED", ...: sent to the window and in "timer-idle-update".
std::string_view reason_name(IdleReason r);
// "Prompt", "AutoDiscarded", ...: log lines and crash-report texts.
std::string_view reason_log_word(IdleReason r);

// "/idle?idle_secs={}&reason={}".
std::string idle_route(std::uint64_t idle_secs, IdleReason reason);

// Points the idle window at the prompt (building it when there is none), brings it up above
// everything, locks `main` and tells the member. False when the window could not be built.
bool open_idle_window(TimerUi& ui, IdleWindowLoadState& state, std::uint64_t idle_secs, IdleReason reason);

// The window's page-load events: raises the load mark of the current presentation.
enum class IdlePageLoad { Started = 1, Finished = 2 };
void on_idle_page_load(IdleWindowLoadState& state, IdlePageLoad event);

// "Idle window never confirmed within {}s (mode={}, fault={}, page_load={}) — torn down, ...".
std::string idle_confirm_report_text(IdleReason reason, std::string_view fault, std::string_view page_load,
                                     std::int64_t secs);

}  // namespace tembrel::timer
