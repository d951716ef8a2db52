#pragma once
// A desktop for tests: monitors and their pictures (or failures) as the test sets them.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace tembrel::platform::fake {

struct FakeMonitor {
  Monitor monitor;
  std::optional<std::string> capture_error;  // set: capturing this monitor fails with the text
};

class FakeMonitorCapture final : public MonitorCapture {
 public:
  // A monitor whose picture is a colour gradient with noise (so that it does not compress to
  // almost nothing), or one whose capture fails.
  void add_monitor(std::uint32_t width, std::uint32_t height, std::optional<std::string> capture_error = {});
  void set_list_error(std::optional<std::string> error);
  void clear();
  std::size_t captures() const;

  std::expected<std::vector<Monitor>, std::string> list_monitors() override;
  std::expected<void, std::string> capture(const Monitor& monitor, RgbaImage& into) override;

 private:
  mutable std::mutex mu_;
  std::vector<FakeMonitor> monitors_;
  std::optional<std::string> list_error_;
  std::size_t captures_ = 0;
};

// The test picture of a monitor of the given size (deterministic).
RgbaImage test_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

}  // namespace tembrel::platform::fake
