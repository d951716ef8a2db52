#pragma once
// The log targets that code of more than one module writes under, each named once, here at the
// bottom of the layers so every writer can reach it. A target that one module alone writes is a
// constant of that module.
#include <string_view>

namespace tembrel::log {

// The audit trail: the crash-report hook, the settings cache and the timer write one line per
// decisive moment under it.
inline constexpr std::string_view kAuditTarget = "audit";
// The interface's commands, with the sign-in flow and the session work they drive.
inline constexpr std::string_view kCommandsTarget = "tembrel_lib::app::commands";
// The input hook: the tracker's hook thread and the X calls below it that it waits on.
inline constexpr std::string_view kInputHookTarget = "tembrel_lib::tracker::win_input_hook";

}  // namespace tembrel::log
