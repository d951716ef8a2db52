#pragma once
// The shared core behind every AppHandle, Window and Tray handle: it owns the backend, the state
// registry, the handlers and the plug-in services, and carries calls over to the main thread.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "shell/app_context.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/hidden_deliveries.hpp"
#include "shell/plugins.hpp"
#include "shell/state_registry.hpp"

namespace tembrel::shell::detail {

class AppCore final : public BackendEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppContext context, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  Backend& backend() { return *backend_; }
  const AppContext& context() const { return context_; }
  StateRegistry& state() { return state_; }

  // How long a call from another thread waits for the main thread before it gives up.
  static constexpr std::chrono::seconds kMainThreadWait{10};

  // Runs `f` on the main thread and returns its result; inline when already there.
  template <class F>
  auto on_main(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (backend_->is_main_thread()) return f();
    // The main thread is busy ending the process without its display: nobody would answer.
    if (display_lost_.load()) return R(shell_error("the window shell has lost its display"));
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    backend_->post([promise, fn = std::forward<F>(f)]() mutable { promise->set_value(fn()); });
    if (future.wait_for(kMainThreadWait) != std::future_status::ready)
      return R(shell_error("the window shell's main thread did not answer in time"));
    return future.get();
  }

  void post_to_main(std::function<void()> fn);

  // Handlers and services (set while building).
  WindowEventHandler window_handler;
  CommandHandler command_handler;
  SystemQuitHandler system_quit_handler;
  BlockingWork blocking_work;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<Updater> updater;
  SetupFn setup;
  std::vector<std::unique_ptr<Plugin>> plugins;  // kept alive for the life of the app
  bool ended_early = false;                      // a plug-in ended the start (second instance)

  // Window labels known to the core (kept here so a check needs no trip to the main thread).
  bool has_window(std::string_view label) const;

  // A callback failed in a way the program cannot carry on from: the loop ends with code 101
  // and App::run reports `message`.
  void fatal(std::string message);
  std::optional<std::string> fatal_message() const;

  void request_exit(int code);
  void request_restart();
  bool restart_requested() const { return restart_.load(); }

  // BackendEvents.
  void on_page_message(PageMessage msg) override;
  void on_window_event(const std::string& label, WindowEvent& event) override;
  void on_tray_menu(const std::string& tray_id, const std::string& item_id) override;
  void on_tray_icon(const std::string& tray_id, const TrayIconEvent& event) override;
  void on_system_quit(std::string_view reason, bool display_lost) override;

  // Main thread only. An event to the page of window `target` (every window when none), unless
  // the window is hidden and the event's rule holds it back.
  ShellResult<void> deliver(const std::optional<std::string>& target, std::string_view event, const JsonValue& payload);
  // A window action; a window about to be shown is first given the events held for it.
  ShellResult<void> window_action(const std::string& label, WindowAction action);
  HiddenDeliveries& hidden_deliveries() { return hidden_; }

  // Registers a tray's handlers (built through the handle).
  void add_tray_handlers(const std::string& id, TrayMenuHandler menu, TrayIconHandler icon);

  // The owner is done with the app: drops the managed state and the handlers. They hold handles
  // to this core (menu items, trays, captured AppHandles), so without this the core and all it
  // owns would keep each other alive.
  void release();

 private:
  void run_shell_operation(const std::string& label, const std::string& operation, const JsonValue& args,
                           const Responder& responder);
  void release_held(const std::string& label);
  // Asks the backend whether `label` is shown and keeps the answer for the senders of events.
  std::optional<bool> note_visibility(const std::string& label);

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  StateRegistry state_;
  mutable std::mutex mu_;
  std::optional<std::string> fatal_;
  std::map<std::string, std::pair<TrayMenuHandler, TrayIconHandler>> tray_handlers_;
  std::atomic<bool> restart_{false};
  std::atomic<bool> system_quit_{false};
  std::atomic<bool> display_lost_{false};
  HiddenDeliveries hidden_;
};

}  // namespace tembrel::shell::detail
