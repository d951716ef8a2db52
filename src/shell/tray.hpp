#pragma once
// The notification-area icon and its menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::shell {

class AppHandle;
namespace detail { class AppCore; }

struct MenuEntry {
  enum class Kind { Item, IconItem, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;   // e.g. "CmdOrCtrl+Q"; shown beside the text
  std::optional<std::string> system_image;  // a named image such as "Info"; shown where the desktop has one

  static MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return {Kind::Item, std::move(id), std::move(text), enabled, std::nullopt, std::nullopt};
  }
  static MenuEntry icon_item(std::string id, std::string text, std::string system_image,
                             std::optional<std::string> accelerator = std::nullopt) {
    return {Kind::IconItem, std::move(id), std::move(text), true, std::move(accelerator), std::move(system_image)};
  }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, true, std::nullopt, std::nullopt}; }
};

// A mouse event on the tray icon. The desktop's indicator reports none of these (its icon only
// opens the menu), so they come only from shells that have them and from tests.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

using TrayMenuHandler = std::function<void(const AppHandle&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;

struct TrayOptions {
  std::string id = "main";
  std::string tooltip;
  std::optional<std::vector<std::uint8_t>> icon_png;  // none: an icon-less tray
  std::vector<MenuEntry> menu;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

// One menu item of a tray, by id. Safe to keep and use from any thread.
class MenuItem {
 public:
  MenuItem(std::shared_ptr<detail::AppCore> core, std::string tray_id, std::string item_id);
  const std::string& id() const { return item_id_; }
  ShellResult<void> set_text(std::string_view text) const;
  ShellResult<void> set_enabled(bool enabled) const;
  ShellResult<std::string> text() const;
  ShellResult<bool> is_enabled() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string tray_id_;
  std::string item_id_;
};

class Tray {
 public:
  Tray(std::shared_ptr<detail::AppCore> core, std::string id);
  const std::string& id() const { return id_; }
  // The tooltip text is kept in the tray's state even where the indicator cannot show it.
  ShellResult<void> set_tooltip(std::optional<std::string> tooltip) const;
  ShellResult<std::optional<std::string>> tooltip() const;
  ShellResult<void> set_visible(bool visible) const;
  ShellResult<bool> is_visible() const;
  // The item `item_id` of this tray's menu, or an error when there is no such item.
  ShellResult<MenuItem> item(std::string_view item_id) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string id_;
};

}  // namespace tembrel::shell
