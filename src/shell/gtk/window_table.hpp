#pragma once
// The shell's windows by label, shared by the window part (the toplevel, its geometry and events)
// and the web-view part (the page in it). Each record holds what both keep about one window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"
#include "shell/window.hpp"

namespace tembrel::shell::gtk {

class Windows;
class WebViews;

struct Win {
  Windows* windows = nullptr;  // answers the toplevel's signals
  WebViews* views = nullptr;   // answers the view's signals
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool minimized = false;
  bool always_on_top = false;
  std::optional<LogicalSize> min_size, max_size;
  // A window that is not resizable keeps its own size through equal size limits: GTK's own
  // fixed windows are never smaller than their page's natural size (200 x 200 for a web view).
  bool resizable = true;
  LogicalSize size;
  // A hidden window's page, not loaded until the window is shown, navigated or scripted.
  std::optional<std::string> deferred_url;
  std::vector<std::string> scripts_after_load;
  bool quiet_load = false;  // that page's own load is not reported: the scripts' work is what counts
  // The events the current page listens to: only those are delivered, as each delivery wakes
  // both processes and runs a script even when nothing in the page hears it.
  std::set<std::string, std::less<>> listened;
  // Which page the window shows (numbered as pages commit): answers go to the page that asked.
  std::uint64_t page = 0;
};

class WindowTable {
 public:
  Win* find(std::string_view label) const {
    auto it = by_label_.find(std::string(label));
    return it == by_label_.end() ? nullptr : it->second;
  }
  bool contains(const std::string& label) const { return by_label_.contains(label); }
  void add(Win* w) {
    by_label_[w->label] = w;
    order_.push_back(w->label);
  }
  void remove(const std::string& label) {
    by_label_.erase(label);
    std::erase(order_, label);
  }
  // By label: the order events reach the pages in.
  const std::map<std::string, Win*>& by_label() const { return by_label_; }
  // In the order the windows were made.
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::map<std::string, Win*> by_label_;
  std::vector<std::string> order_;
};

std::unexpected<ShellError> window_not_found(std::string_view label);

}  // namespace tembrel::shell::gtk
