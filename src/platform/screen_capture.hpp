#pragma once
// Reading the pixels of every monitor of the desktop. The monitors come in the order the display
// server lists them (not sorted, the primary one not moved to the front); each capture is the
// monitor's whole area at its current resolution in physical pixels.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tembrel::platform {

struct Monitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 8 bits per channel, R G B A in that byte order, rows from top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Error texts that describe pixels which could not be read back contain this piece, so that the
// caller can tell a passing failure (the display changed under the capture) from a broken one.
inline constexpr const char* kRgbaReadFailed = "Get RGBA data failed";

class MonitorCapture {
 public:
  virtual ~MonitorCapture() = default;
  virtual std::expected<std::vector<Monitor>, std::string> list_monitors() = 0;
  // The monitor's picture goes into `into`; its buffer is kept when the size has not changed, so a
  // caller that captures the same monitor again allocates nothing.
  virtual std::expected<void, std::string> capture(const Monitor& monitor, RgbaImage& into) = 0;
};

// The desktop of $DISPLAY (real implementation). It keeps one connection to the display and, per
// monitor, one shared-memory segment for its pixels between calls (made again when the monitor's
// size changes, released with the object). A display that went away is an error of that call,
// never the end of the process; the next call connects afresh.
std::shared_ptr<MonitorCapture> make_system_monitor_capture();

}  // namespace tembrel::platform
