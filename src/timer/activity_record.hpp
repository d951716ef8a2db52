#pragma once
// The activity record belongs to activity sensing; the timer uses it under its own names.
#include "tracker/activity_record.hpp"

namespace tembrel::timer {

using tracker::ActivityRecord;
using tracker::ActivitySnapshot;
using tracker::read_counters;
using tracker::reset_activity;
using tracker::take_counters;

}  // namespace tembrel::timer
