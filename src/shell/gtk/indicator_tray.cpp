#include "shell/gtk/indicator_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::shell::gtk {

namespace {

std::unexpected<ShellError> tray_not_found(std::string_view id) {
  return std::unexpected(ShellError{fmt::format("tray '{}' not found", id)});
}

}  // namespace

struct Trays::Item {
  MenuEntry entry;
  GtkWidget* widget = nullptr;
};

struct Trays::Rec {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::optional<std::string> tooltip;
  bool visible = true;
  std::vector<std::unique_ptr<Item>> items;
};

Trays::Trays(const BackendLink& link, const GtkShellOptions& options) : link_(link), options_(options) {}

Trays::~Trays() {
  for (auto& [id, t] : trays_) {
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t->indicator);
  }
  trays_.clear();
}

ShellResult<void> Trays::create(const TrayOptions& o) {
  auto rec = std::make_unique<Rec>();
  rec->id = o.id;
  rec->tooltip = o.tooltip.empty() ? std::nullopt : std::optional<std::string>(o.tooltip);
  std::string indicator_id = fmt::format("{}-{}", link_.context ? link_.context->identifier : "tembrel", o.id);
  std::string icon_name;
  std::string icon_dir;
  if (o.icon_png) {
    auto written = write_icon(*o.icon_png, o.id);
    if (written) {
      icon_dir = written->first;
      icon_name = written->second;
    } else {
      log::warn(kLogTarget, "tray icon not written: {}", written.error().message);
    }
  }
  // The indicator looks for its icon folder in the icon theme's search path and, when the folder
  // is not there, reads on past the end of that list (libayatana-appindicator 0.5.92): a sanitizer
  // build faults there. With the folder in the path already it stops at it.
  if (!icon_dir.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
  rec->indicator = icon_dir.empty()
                       ? app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                       : app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (rec->indicator == nullptr) return shell_error("the tray indicator cannot be created");
  if (rec->tooltip) app_indicator_set_title(rec->indicator, rec->tooltip->c_str());
  rec->menu = gtk_menu_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(rec->menu), accel);
  for (const auto& e : o.menu) {
    auto item = std::make_unique<Item>();
    item->entry = e;
    if (e.kind == MenuEntry::Kind::Separator) {
      item->widget = gtk_separator_menu_item_new();
    } else {
      item->widget = gtk_menu_item_new_with_label(e.text.c_str());
      gtk_widget_set_sensitive(item->widget, e.enabled);
      if (e.accelerator) add_accelerator(item->widget, accel, *e.accelerator);
      g_object_set_data_full(G_OBJECT(item->widget), "tembrel-tray", g_strdup(o.id.c_str()), g_free);
      g_object_set_data_full(G_OBJECT(item->widget), "tembrel-item", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item->widget, "activate", G_CALLBACK(&Trays::on_menu_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(rec->menu), item->widget);
    rec->items.push_back(std::move(item));
  }
  gtk_widget_show_all(rec->menu);
  app_indicator_set_menu(rec->indicator, GTK_MENU(rec->menu));
  app_indicator_set_status(rec->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_[o.id] = std::move(rec);
  return {};
}

ShellResult<void> Trays::set_tooltip(std::string_view id, std::optional<std::string> tooltip) {
  Rec* t = find_tray(id);
  if (!t) return tray_not_found(id);
  // The indicator shows no tooltip; the text stays in the tray's state and names the indicator.
  t->tooltip = std::move(tooltip);
  app_indicator_set_title(t->indicator, t->tooltip ? t->tooltip->c_str() : "");
  return {};
}

ShellResult<std::optional<std::string>> Trays::tooltip(std::string_view id) {
  Rec* t = find_tray(id);
  if (!t) return tray_not_found(id);
  return t->tooltip;
}

ShellResult<void> Trays::set_visible(std::string_view id, bool visible) {
  Rec* t = find_tray(id);
  if (!t) return tray_not_found(id);
  t->visible = visible;
  app_indicator_set_status(t->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

ShellResult<bool> Trays::visible(std::string_view id) {
  Rec* t = find_tray(id);
  if (!t) return tray_not_found(id);
  return t->visible;
}

ShellResult<void> Trays::set_item_text(std::string_view tray, std::string_view item, std::string_view text) {
  auto i = TEMBREL_TRY(find_item(tray, item));
  i->entry.text = std::string(text);
  // The accelerator belongs to the item, not to its text: it stays.
  gtk_menu_item_set_label(GTK_MENU_ITEM(i->widget), i->entry.text.c_str());
  return {};
}

ShellResult<void> Trays::set_item_enabled(std::string_view tray, std::string_view item, bool enabled) {
  auto i = TEMBREL_TRY(find_item(tray, item));
  i->entry.enabled = enabled;
  gtk_widget_set_sensitive(i->widget, enabled);
  return {};
}

ShellResult<std::string> Trays::item_text(std::string_view tray, std::string_view item) {
  auto i = TEMBREL_TRY(find_item(tray, item));
  return i->entry.text;
}

ShellResult<bool> Trays::item_enabled(std::string_view tray, std::string_view item) {
  auto i = TEMBREL_TRY(find_item(tray, item));
  return i->entry.enabled;
}

Trays::Rec* Trays::find_tray(std::string_view id) {
  auto it = trays_.find(std::string(id));
  return it == trays_.end() ? nullptr : it->second.get();
}

ShellResult<Trays::Item*> Trays::find_item(std::string_view tray, std::string_view item) {
  Rec* t = find_tray(tray);
  if (!t) return tray_not_found(tray);
  for (auto& i : t->items)
    if (i->entry.kind != MenuEntry::Kind::Separator && i->entry.id == item) return i.get();
  return shell_error(fmt::format("menu item '{}' not found", item));
}

ShellResult<std::pair<std::string, std::string>> Trays::write_icon(const std::vector<std::uint8_t>& png, const std::string& id) {
  std::string dir = options_.scratch_dir;
  if (dir.empty()) {
    const char* rt = g_get_user_runtime_dir();
    dir = fmt::format("{}/{}-icons", rt ? rt : g_get_tmp_dir(), link_.context ? link_.context->identifier : "tembrel");
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return shell_error(fmt::format("cannot create {}", dir));
  std::string name = fmt::format("tray-{}", id);
  std::string path = fmt::format("{}/{}.png", dir, name);
  GError* err = nullptr;
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png.data()), static_cast<gssize>(png.size()), &err)) {
    std::string m = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return shell_error(m);
  }
  return std::pair{dir, name};
}

void Trays::add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accel) {
  // "CmdOrCtrl+Q": Ctrl here. A real accelerator of the item (not only a label beside its
  // text): the indicator exports it with the menu, so the tray host shows it too.
  std::string key = accel.substr(accel.rfind('+') + 1);
  guint keyval = gdk_keyval_from_name(key == "," ? "comma" : key.c_str());
  if (keyval == GDK_KEY_VoidSymbol) return;
  gtk_widget_add_accelerator(item, "activate", group, gdk_keyval_to_lower(keyval), GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
}

void Trays::on_menu_activate(GtkMenuItem* item, gpointer self_ptr) {
  auto* self = static_cast<Trays*>(self_ptr);
  const char* tray = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tembrel-tray"));
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tembrel-item"));
  if (self->link_.events && tray && id) self->link_.events->on_tray_menu(tray, id);
}

}  // namespace tembrel::shell::gtk
