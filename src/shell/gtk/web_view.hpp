#pragma once
// The web views of the shell's windows: one web context for all of them, serving the program's
// URI scheme from the asset table under its content policy; every view after the first related to
// it; the bridge's messages; navigation held to the program's own pages; scripts and events into
// the pages.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/backend_link.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_table.hpp"

namespace tembrel::shell::gtk {

class MainLoop;

class WebViews {
 public:
  WebViews(const BackendLink& link, const GtkShellOptions& options, const WindowTable& table, MainLoop& loop);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // The context, its private folders and the scheme; once, when the core attaches.
  void setup_context();
  // Makes the view of a window not yet in the table, with the bridge in its pages. False when it
  // is the first view, which every later one is related to.
  bool add_view(Win* w);
  // Drops what the view part holds of a window that is going.
  static void release_view(Win* w);
  // Loads the page a hidden window was built with, if it is still waiting: now, or once the work
  // queued before it is done (the window may be gone by then).
  static void load_deferred(Win* w);
  void load_when_idle(const std::string& label);

  ShellResult<std::string> url(std::string_view label);
  ShellResult<void> navigate(std::string_view label, std::string_view url);
  ShellResult<void> eval(std::string_view label, std::string_view script);
  ShellResult<void> emit(std::optional<std::string> target, std::string_view event, const JsonValue& payload);
  void set_listening(std::string_view label, std::string_view event, bool listening);

 private:
  WebKitWebView* related_view() const;
  static void run_script(Win* w, std::string_view script);
  // How a call of the window's current page is answered: into that page, while it is there.
  std::function<void(std::string)> answer_to(const Win& w);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer w_ptr);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer w_ptr);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer w_ptr);

  const BackendLink& link_;
  const GtkShellOptions& options_;
  const WindowTable& table_;
  MainLoop& loop_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<guint> idle_loads_;
  std::uint64_t pages_ = 0;  // pages committed so far, in any window
  // Answers still on their way hold this weakly: one that arrives after the shell is gone drops.
  std::shared_ptr<WebViews*> self_ = std::make_shared<WebViews*>(this);
};

}  // namespace tembrel::shell::gtk
