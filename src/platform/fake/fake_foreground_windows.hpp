#pragma once
// Scriptable window in front, processes and desktop entries for tests.
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/accessibility.hpp"
#include "platform/foreground_window.hpp"

namespace tembrel::platform::fake {

class FakeForegroundWindows final : public ForegroundWindows {
 public:
  void set_window(std::optional<ForegroundWindow> w) {
    std::lock_guard lock(mu_);
    window_ = std::move(w);
  }
  void set_executable(std::int64_t pid, std::optional<std::string> path) {
    std::lock_guard lock(mu_);
    exes_[pid] = std::move(path);
  }
  void set_desktop_name(std::string exe, std::string name) {
    std::lock_guard lock(mu_);
    names_[std::move(exe)] = std::move(name);
  }
  // Windows of this instance or class are named `name` by their desktop entry.
  void set_window_entry_name(std::string instance_or_class, std::string name) {
    std::lock_guard lock(mu_);
    window_names_[std::move(instance_or_class)] = std::move(name);
  }
  void set_own_pid(std::int64_t pid) {
    std::lock_guard lock(mu_);
    own_ = pid;
  }
  // The next foreground_window() call throws (a fault inside one sample).
  void fail_next() {
    std::lock_guard lock(mu_);
    throw_next_ = true;
  }

  std::optional<ForegroundWindow> foreground_window(SampleDeadline) override {
    std::lock_guard lock(mu_);
    if (throw_next_) {
      throw_next_ = false;
      throw std::runtime_error("scripted fault");
    }
    return window_;
  }
  std::optional<std::string> executable_path(std::int64_t pid) override {
    std::lock_guard lock(mu_);
    auto it = exes_.find(pid);
    return it == exes_.end() ? std::nullopt : it->second;
  }
  std::optional<std::string> desktop_entry_name(const std::string& exe) override {
    std::lock_guard lock(mu_);
    auto it = names_.find(exe);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> desktop_entry_name_for_window(const ForegroundWindow& w) override {
    std::lock_guard lock(mu_);
    for (const auto& key : {w.window_instance, w.window_class}) {
      if (auto it = window_names_.find(key); !key.empty() && it != window_names_.end()) return it->second;
    }
    return std::nullopt;
  }
  std::int64_t own_pid() override {
    std::lock_guard lock(mu_);
    return own_;
  }

 private:
  std::mutex mu_;
  std::optional<ForegroundWindow> window_;
  std::map<std::int64_t, std::optional<std::string>> exes_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::string> window_names_;
  std::int64_t own_ = 1;
  bool throw_next_ = false;
};

class FakeAccessibility final : public Accessibility {
 public:
  using Answer = std::expected<std::vector<EditControl>, AccessibilityFailure>;
  // What a lookup finds.
  void set_answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  // A bar remembered for the window: read alone by a lookup that may use it (nothing: none).
  void set_remembered(std::optional<EditControl> bar) {
    std::lock_guard lock(mu_);
    remembered_ = std::move(bar);
  }
  // What connect() answers (default: connected).
  void set_connect(std::expected<void, std::string> r) {
    std::lock_guard lock(mu_);
    connect_ = std::move(r);
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Lookups told to search anew instead of reading the remembered bar.
  int fresh_lookups() const {
    std::lock_guard lock(mu_);
    return fresh_;
  }
  int connects() const {
    std::lock_guard lock(mu_);
    return connects_;
  }
  std::optional<ForegroundWindow> last_window() const {
    std::lock_guard lock(mu_);
    return window_;
  }
  std::expected<void, std::string> connect(AccessibilityDeadline) override {
    std::lock_guard lock(mu_);
    ++connects_;
    return connect_;
  }
  std::expected<EditControls, AccessibilityFailure> browser_edit_controls(const ForegroundWindow& window,
                                                                          const AddressBarTest&, BarMemory memory,
                                                                          AccessibilityDeadline) override {
    std::lock_guard lock(mu_);
    ++calls_;
    window_ = window;
    if (memory == BarMemory::LookAgain) ++fresh_;
    if (memory == BarMemory::Use && remembered_) return EditControls{{*remembered_}, true};
    if (!answer_) return std::unexpected(answer_.error());
    return EditControls{*answer_, false};
  }

 private:
  mutable std::mutex mu_;
  Answer answer_ = std::vector<EditControl>{};
  std::optional<EditControl> remembered_;
  std::expected<void, std::string> connect_;
  std::optional<ForegroundWindow> window_;
  int calls_ = 0;
  int fresh_ = 0;
  int connects_ = 0;
};

}  // namespace tembrel::platform::fake
