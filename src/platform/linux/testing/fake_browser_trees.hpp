#pragma once
// Browser windows as the fake accessibility bus serves them: the shapes of Chromium's and Firefox's
// trees that the address-bar lookup meets, and trees no browser should have.
#include <string>

#include "platform/accessibility.hpp"
#include "platform/linux/testing/fake_accessibility_bus.hpp"

namespace tembrel::platform {

inline constexpr std::uint64_t kActive = 1u << STATE_ACTIVE;
inline constexpr std::uint64_t kEditable = 1u << STATE_EDITABLE;

// The address bars of the trees below.
inline bool is_test_address_bar(const EditControl& c) {
  return c.automation_id == "view_1012" || c.automation_id == "urlbar-input";
}

inline FakeTree application() {
  FakeTree t;
  t["root"] = {.role = ROLE_APPLICATION, .name = "browser"};
  return t;
}

// A Chromium window: its frame, the toolbar with the address bar, then the page, whose own text
// fields are never read (one of them passes for an address bar). With `page_first` the page
// comes first in tree order.
inline void add_window(FakeTree& t, const std::string& f, const std::string& name, std::uint64_t states,
                       const std::string& address, bool page_first = false) {
  t["root"].children.push_back(f);
  t[f] = {.role = ROLE_FRAME, .name = name, .states = states, .children = {f + "_toolbar", f + "_page"}};
  if (page_first) std::swap(t[f].children[0], t[f].children[1]);
  t[f + "_toolbar"] = {.role = ROLE_TOOL_BAR, .children = {f + "_back", f + "_bar"}};
  t[f + "_back"] = {};
  t[f + "_bar"] = {.role = ROLE_ENTRY, .attributes = {{"id", "view_1012"}}, .text = address};
  t[f + "_page"] = {.role = ROLE_DOCUMENT_WEB, .children = {f + "_page_field"}};
  t[f + "_page_field"] = {.role = ROLE_ENTRY, .attributes = {{"id", "view_1012"}}, .text = "page.example/field"};
}

// One active Chromium window, "Page - Chromium", showing example.com/a.
inline FakeTree chromium_tree() {
  FakeTree t = application();
  add_window(t, "w", "Page - Chromium", kActive, "example.com/a");
  return t;
}

// The page of window `f` grows to `nodes` objects: sections of a hundred, each with a text field.
inline void grow_page(FakeTree& t, const std::string& f, std::size_t nodes) {
  auto& page = t[f + "_page"].children;
  for (std::size_t s = 0; s * 100 < nodes; ++s) {
    const std::string section = f + "_s" + std::to_string(s);
    page.push_back(section);
    t[section] = {};
    for (std::size_t i = 1; i < 100 && s * 100 + i < nodes; ++i) {
      const std::string item = section + "_" + std::to_string(i);
      t[section].children.push_back(item);
      t[item] = i == 1 ? FakeNode{.role = ROLE_ENTRY, .text = "field"} : FakeNode{};
    }
  }
}

// Firefox's window: menus, the tabs (with a zoom box that takes no typing), the navigation
// toolbar whose address bar is an editable combo box, then the page inside an internal frame.
inline FakeTree firefox_tree() {
  FakeTree t = application();
  t["root"].children = {"w"};
  t["w"] = {.role = ROLE_FRAME, .name = "Plain — Mozilla Firefox", .states = kActive,
            .children = {"w_menu1", "w_menu2", "w_tabs", "w_nav", "w_browser"}};
  t["w_menu1"] = {};
  t["w_menu2"] = {};
  t["w_tabs"] = {.role = ROLE_TOOL_BAR, .children = {"w_tabs_zoom"}};
  t["w_tabs_zoom"] = {.role = ROLE_COMBO_BOX, .text = "100%"};
  t["w_nav"] = {.role = ROLE_TOOL_BAR, .name = "Navigation", .children = {"w_nav_back", "w_nav_urlbar"}};
  t["w_nav_back"] = {};
  t["w_nav_urlbar"] = {.children = {"w_nav_urlbar_input"}};
  t["w_nav_urlbar_input"] = {.role = ROLE_COMBO_BOX, .states = kEditable, .attributes = {{"id", "urlbar-input"}},
                             .text = "localhost:8000/plain.html"};
  t["w_browser"] = {.role = ROLE_INTERNAL_FRAME, .children = {"w_browser_doc"}};
  t["w_browser_doc"] = {.role = ROLE_DOCUMENT_WEB, .children = {"w_browser_doc_q"}};
  t["w_browser_doc_q"] = {.role = ROLE_ENTRY, .attributes = {{"id", "urlbar-input"}}, .text = "page.example/q"};
  return t;
}

// A plain window with two text fields and no address-bar identifier (a GTK window).
inline FakeTree plain_tree() {
  FakeTree t = application();
  t["root"].children = {"w"};
  t["w"] = {.role = ROLE_FRAME, .name = "Address Test", .children = {"w_box"}};
  t["w_box"] = {.children = {"w_a", "w_label", "w_b"}};
  t["w_a"] = {.role = ROLE_TEXT, .states = kEditable, .accessible_id = "notes", .text = "cats and dogs"};
  t["w_label"] = {.role = ROLE_TEXT, .text = "static"};
  t["w_b"] = {.role = ROLE_ENTRY, .accessible_id = "", .text = "example.com/path"};
  return t;
}

// A Chromium window whose toolbar leads back to itself and to the frame; its bar is never reached.
inline FakeTree cycle_tree() {
  FakeTree t = chromium_tree();
  t["w_back"].children = {"w_toolbar", "w"};
  t["w_toolbar"].children = {"w_back"};
  return t;
}

// A Chromium window whose toolbar holds a chain `levels` deep with the bar at its bottom.
inline FakeTree deep_tree(int levels) {
  FakeTree t = chromium_tree();
  t["w_toolbar"].children = {"d0"};
  for (int i = 0; i < levels; ++i) t["d" + std::to_string(i)] = {.children = {"d" + std::to_string(i + 1)}};
  t["d" + std::to_string(levels)] = t["w_bar"];
  return t;
}

}  // namespace tembrel::platform
