#pragma once
// The managed objects of the main program other than TimerHandle and the settings.
// Each is its own type so that the shell's registry can tell them apart.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/online_status.hpp"
#include "util/runtime/cells.hpp"

namespace tembrel::app::state {

using util::runtime::SharedCell;

// The version of an available update, once a check found one.
struct PendingUpdate : SharedCell<std::optional<std::string>> {};

// A profile is signed in.
struct SignedIn {
  explicit SignedIn(bool initial = false) : value(initial) {}
  std::atomic<bool> value;
  bool get() const { return value.load(); }
  void set(bool v) { value.store(v); }
};

// The organisation whose settings apply.
struct ActiveSettingsOrgId : SharedCell<std::optional<std::string>> {
  ActiveSettingsOrgId() = default;
  explicit ActiveSettingsOrgId(std::optional<std::string> org) : SharedCell(std::move(org)) {}

  // A choice of organisation takes a ticket before it fetches; a fetch that ends after a newer
  // choice began must not put its organisation's settings in force.
  std::uint64_t take_ticket() {
    return with([this](std::optional<std::string>&) { return ++ticket_; });
  }
  // The latest ticket and the id, read together.
  std::pair<std::uint64_t, std::optional<std::string>> snapshot() {
    return with([this](std::optional<std::string>& v) { return std::pair{ticket_, v}; });
  }
  // Runs `put` (which replaces the settings) and sets `org`, all under this cell's lock, when no
  // ticket newer than `ticket` was taken and, if `seen` is given, the id is still `*seen`.
  template <class Put>
  bool set_if_current(std::uint64_t ticket, const std::optional<std::string>* seen, std::optional<std::string> org,
                      Put&& put) {
    return with([&](std::optional<std::string>& v) {
      if (ticket != ticket_ || (seen && v != *seen)) return false;
      put();
      v = std::move(org);
      return true;
    });
  }

 private:
  std::uint64_t ticket_ = 0;  // guarded by the cell's lock
};

// Whether the service was reachable at the last check (the sync engine keeps it current).
using api::OnlineStatusCache;

// A tray menu item as the tray code sees it; the window shell supplies the real one.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  // Each fails with the shell's text.
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
};

// The tray's relabelled items and the status last applied to it.
struct TrayState {
  std::shared_ptr<TrayMenuItem> timer_toggle;
  std::shared_ptr<TrayMenuItem> add_note;
  std::shared_ptr<TrayMenuItem> show;
  // (running, tooltip) as last applied; absent at start.
  SharedCell<std::optional<std::pair<bool, std::string>>> last_status;
};

}  // namespace tembrel::app::state
