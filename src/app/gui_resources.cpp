#include "app/gui_resources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {
constexpr std::string_view kGuiResourcesTarget = "tembrel_lib::app::gui_resources";
}

GuiHandleCheck::GuiHandleCheck(Counter counter, Reporter reporter)
    : counter_(std::move(counter)), reporter_(std::move(reporter)) {}

void GuiHandleCheck::operator()(std::string_view label) {
  const GuiHandleCounts c = counter_ ? counter_() : GuiHandleCounts{};
  if (c.user == 0 && c.gdi == 0) return;
  const std::uint32_t worst = std::max(c.user, c.gdi);
  const std::uint64_t scaled = std::min<std::uint64_t>(std::uint64_t{worst} * 100, UINT32_MAX);
  const auto detail = fmt::format("user={} gdi={} worst={}% of quota", c.user, c.gdi, scaled / GUI_HANDLE_QUOTA);
  log::info(kGuiResourcesTarget, "[handles] {}: {}", label, detail);
  if (worst < GUI_HANDLE_WARN_THRESHOLD || worst <= high_water_.load()) return;
  high_water_.store(worst);
  log::warn(kGuiResourcesTarget, "[handles] {}: approaching the Windows per-process quota \u2014 {}", label, detail);
  if (reporter_) reporter_(fmt::format("GUI handle usage high ({}): {}", label, detail));
}

void check_gui_handle_usage(const shell::AppHandle& app, std::string_view label) {
  services(app)->state->gui_handles(label);
}

}  // namespace tembrel::app
