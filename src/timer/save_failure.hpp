#pragma once
// What the member is told when the store refuses the timer's time: the event that carries it and
// its texts, each made in one place.
#include <string>

#include "db/error.hpp"

namespace tembrel::timer {

// Why the store refused a write, in the member's words ("the disk is full", ...).
std::string refusal_reason(const db::Error& e);
// The text of "tracked-time-unsaved", sent to main with {"message": the text} when a Stop took
// effect but its time could not be stored ("tracked-time-saved" follows once it is).
std::string unsaved_time_message(const db::Error& e);
// The same when the kept time is safe on the disk (in the kept-time file) meanwhile.
std::string unsaved_time_message_kept_on_disk(const db::Error& e);
// The text of "tracked-time-unsaved" when idle time the member kept as work could not be stored
// (the timer runs on); "tracked-time-saved" follows once it is.
std::string unsaved_kept_idle_message(const db::Error& e);
// The error a Start answers when its time could not be stored.
std::string start_failed_message(const db::Error& e);

}  // namespace tembrel::timer
