#pragma once
// Test fixture: the application's handlers over the headless shell, with services whose tasks
// are queued until the test runs them, fixed folders in a temporary directory and a manual clock.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/state/managed_state.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "timer/timer_handle.hpp"
#include "app/window_events.hpp"
#include "db/profile_auth.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_store.hpp"
#include "util/testing/manual_clock.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::testing {

class AppFixture {
 public:
  explicit AppFixture(shell::headless::HeadlessOptions options = {}) {
    if (!options.window_event_handler) options.window_event_handler = &handle_window_event;
    app_ = shell::headless::make_headless_app(std::move(options));
    services_ = std::make_shared<AppServices>();
    services_->folders = std::make_shared<platform::FixedFolders>(dir_.path());
    services_->clock = clock_;
    services_->token_store = token_store_;
    services_->state = state_;
    services_->spawn = [this](std::string name, std::function<void()> work) {
      std::lock_guard lock(mu_);
      tasks_.emplace_back(std::move(name), std::move(work));
    };
    app().manage(services_);
  }

  shell::AppHandle& app() { return app_.app(); }
  shell::headless::HeadlessBackend& backend() { return *app_.backend; }
  const tembrel::testing::TempDir& dir() const { return dir_; }
  util::ManualClock& clock() { return *clock_; }
  // Without a folder or protection until a test gives them.
  db::ProfileAuthStore& token_store() { return *token_store_; }
  // The fixture's own process state, fresh for each test.
  ProcessState& process() { return *state_; }

  // Names of the tasks started and not yet run.
  std::vector<std::string> pending_tasks() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& t : tasks_) out.push_back(t.first);
    return out;
  }
  // Runs queued tasks (and the ones they start) until none is left.
  void run_tasks() {
    for (;;) {
      std::pair<std::string, std::function<void()>> next;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
      next.second();
    }
  }

  // A window as the configured ones are: built, with the given state.
  void window(const std::string& label, bool visible = true, bool minimized = false, bool focused = false) {
    if (!app().get_window(label)) {
      shell::WindowOptions o;
      o.label = label;
      o.url = "/" + label;
      o.visible = visible;
      ASSERT_TRUE(app().build_window(o).has_value());
    }
    backend().set_window_state(label, visible, minimized, focused);
  }

  timer::TimerCells& timer() {
    if (!timer_) {
      timer_ = std::make_unique<timer::TimerCells>(timer::make_timer_cells());
      app().manage(std::make_shared<timer::TimerHandle>(timer_->handle));
    }
    return *timer_;
  }

  void signed_in(bool value) { app().manage(std::make_shared<state::SignedIn>(value)); }

  // The test store, registered as the application's pool from the first call on.
  tembrel::testing::TestStore& store() {
    if (!store_) {
      store_.emplace();
      app().manage(store_->shared_pool());
    }
    return *store_;
  }
  std::shared_ptr<db::Pool> pool() { return store().shared_pool(); }

  std::vector<std::string> emitted_names() {
    std::vector<std::string> out;
    for (const auto& e : backend().emitted()) out.push_back(e.event);
    return out;
  }

 private:
  tembrel::testing::TempDir dir_;
  std::optional<tembrel::testing::TestStore> store_;  // outlives the application that holds its pool
  shell::headless::HeadlessApp app_;
  std::shared_ptr<AppServices> services_;
  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>();
  std::shared_ptr<db::ProfileAuthStore> token_store_ = std::make_shared<db::ProfileAuthStore>();
  std::shared_ptr<ProcessState> state_ = std::make_shared<ProcessState>();
  std::mutex mu_;
  std::deque<std::pair<std::string, std::function<void()>>> tasks_;
  std::unique_ptr<timer::TimerCells> timer_;
};

}  // namespace tembrel::app::testing
