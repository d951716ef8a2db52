#pragma once
// The shell's trays: an Ayatana AppIndicator each, with its menu, and the menu's activations to
// the core. The indicator shows no tooltip, so the tooltip is kept here and titles the indicator.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/backend_link.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tembrel::shell::gtk {

class Trays {
 public:
  Trays(const BackendLink& link, const GtkShellOptions& options);
  ~Trays();
  Trays(const Trays&) = delete;
  Trays& operator=(const Trays&) = delete;

  ShellResult<void> create(const TrayOptions& options);
  bool has(std::string_view id) const { return trays_.contains(std::string(id)); }
  ShellResult<void> set_tooltip(std::string_view id, std::optional<std::string> tooltip);
  ShellResult<std::optional<std::string>> tooltip(std::string_view id);
  ShellResult<void> set_visible(std::string_view id, bool visible);
  ShellResult<bool> visible(std::string_view id);
  ShellResult<void> set_item_text(std::string_view tray, std::string_view item, std::string_view text);
  ShellResult<void> set_item_enabled(std::string_view tray, std::string_view item, bool enabled);
  ShellResult<std::string> item_text(std::string_view tray, std::string_view item);
  ShellResult<bool> item_enabled(std::string_view tray, std::string_view item);

 private:
  struct Item;
  struct Rec;

  Rec* find_tray(std::string_view id);
  ShellResult<Item*> find_item(std::string_view tray, std::string_view item);
  // Writes the icon where the desktop reads it by path: the folder and the icon's name.
  ShellResult<std::pair<std::string, std::string>> write_icon(const std::vector<std::uint8_t>& png, const std::string& id);
  static void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accel);
  static void on_menu_activate(GtkMenuItem* item, gpointer self_ptr);

  const BackendLink& link_;
  const GtkShellOptions& options_;
  std::map<std::string, std::unique_ptr<Rec>> trays_;
};

}  // namespace tembrel::shell::gtk
