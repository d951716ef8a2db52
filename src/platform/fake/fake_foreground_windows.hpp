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

  std::optional<ForegroundWindow> foreground_window() override {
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
  void set_answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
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
  int connects() const {
    std::lock_guard lock(mu_);
    return connects_;
  }
  std::expected<void, std::string> connect(AccessibilityDeadline) override {
    std::lock_guard lock(mu_);
    ++connects_;
    return connect_;
  }
  Answer foreground_edit_controls(AccessibilityDeadline) override {
    std::lock_guard lock(mu_);
    ++calls_;
    return answer_;
  }

 private:
  mutable std::mutex mu_;
  Answer answer_ = std::vector<EditControl>{};
  std::expected<void, std::string> connect_;
  int calls_ = 0;
  int connects_ = 0;
};

}  // namespace tembrel::platform::fake
