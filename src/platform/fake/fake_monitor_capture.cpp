#include "platform/fake/fake_monitor_capture.hpp"

namespace tembrel::platform::fake {

RgbaImage test_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t state = seed * 2654435761u + 1;
  auto* p = img.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const auto noise = static_cast<std::uint8_t>(state >> 28);
      *p++ = static_cast<std::uint8_t>((x * 255 / (width ? width : 1)) ^ noise);
      *p++ = static_cast<std::uint8_t>((y * 255 / (height ? height : 1)) + noise);
      *p++ = static_cast<std::uint8_t>(((x + y) & 0xff) ^ (noise << 2));
      *p++ = 0xff;
    }
  }
  return img;
}

void FakeMonitorCapture::add_monitor(std::uint32_t width, std::uint32_t height, std::optional<std::string> capture_error) {
  std::lock_guard lock(mu_);
  std::int32_t x = 0;
  for (const auto& m : monitors_) x += static_cast<std::int32_t>(m.monitor.width);
  Monitor m{"FAKE-" + std::to_string(monitors_.size()), x, 0, width, height};
  monitors_.push_back({std::move(m), std::move(capture_error)});
}

void FakeMonitorCapture::set_list_error(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  list_error_ = std::move(error);
}

void FakeMonitorCapture::clear() {
  std::lock_guard lock(mu_);
  monitors_.clear();
  list_error_.reset();
}

std::size_t FakeMonitorCapture::captures() const {
  std::lock_guard lock(mu_);
  return captures_;
}

std::expected<std::vector<Monitor>, std::string> FakeMonitorCapture::list_monitors() {
  std::lock_guard lock(mu_);
  if (list_error_) return std::unexpected(*list_error_);
  std::vector<Monitor> out;
  for (const auto& m : monitors_) out.push_back(m.monitor);
  return out;
}

std::expected<void, std::string> FakeMonitorCapture::capture(const Monitor& monitor, RgbaImage& into) {
  std::lock_guard lock(mu_);
  ++captures_;
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    if (monitors_[i].monitor.name != monitor.name) continue;
    if (monitors_[i].capture_error) return std::unexpected(*monitors_[i].capture_error);
    into = test_picture(monitor.width, monitor.height, static_cast<std::uint32_t>(i + 1));
    return {};
  }
  return std::unexpected(std::string(kRgbaReadFailed) + ": no such monitor " + monitor.name);
}

}  // namespace tembrel::platform::fake
