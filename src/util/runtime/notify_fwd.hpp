#pragma once
// Declares the wake-up signal for headers that only hold one (the full type is in notify.hpp).
namespace tembrel::util::runtime {
class Notify;
class NotifyListener;
}  // namespace tembrel::util::runtime
