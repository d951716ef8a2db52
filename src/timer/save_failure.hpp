#pragma once
// What the member is told when the store refuses the timer's time: the event that carries it and
// its texts, each made in one place.
#include <string>

#include "db/error.hpp"

namespace tembrel::timer {

// To main, with {"message": the text}, when a Stop took effect but its time could not be stored.
inline constexpr const char* TIME_UNSAVED_EVENT = "tracked-time-unsaved";
// To main, without a payload, once that time is stored after all.
inline constexpr const char* TIME_SAVED_EVENT = "tracked-time-saved";

// Why the store refused a write, in the member's words ("the disk is full", ...).
std::string refusal_reason(const db::Error& e);
// The text of TIME_UNSAVED_EVENT.
std::string unsaved_time_message(const db::Error& e);
// The error a Start answers when its time could not be stored.
std::string start_failed_message(const db::Error& e);

}  // namespace tembrel::timer
