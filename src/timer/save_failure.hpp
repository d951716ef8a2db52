#pragma once
// What the member is told when the store refuses the timer's time: the event that carries it and
// its texts, each made in one place.
#include <string>

#include "db/error.hpp"

namespace tembrel::timer {

// Why the store refused a write, in the member's words ("the disk is full", ...).
std::string refusal_reason(const db::Error& e);
// The texts of "tracked-time-unsaved", sent to main with {"message": the text} while time the
// timer keeps could not be stored ("tracked-time-saved" follows once it is); `on_disk` when the
// kept time is safe on the disk (in the kept-time file) meanwhile. A Stop took effect:
std::string unsaved_time_message(const db::Error& e, bool on_disk);
// A Resume's new session runs, but the time before the member was away waits:
std::string unsaved_time_before_resume_message(const db::Error& e, bool on_disk);
// Idle time the member kept as work waits (the timer runs on):
std::string unsaved_kept_idle_message(const db::Error& e, bool on_disk);
// The error a Start answers when its time could not be stored.
std::string start_failed_message(const db::Error& e);

}  // namespace tembrel::timer
