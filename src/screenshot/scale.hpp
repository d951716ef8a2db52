#pragma once
// Screenshots are stored at most 1280 pixels wide: wider pictures are resampled with a separable
// Lanczos3 filter, the height first, then the width.
#include <cstdint>

#include "platform/screen_capture.hpp"

namespace tembrel::screenshot {

inline constexpr std::uint32_t SCREENSHOT_MAX_WIDTH = 1280;

// The stored height of a picture `width` wide that is scaled to 1280: round(1280 / width * height)
// in single precision, half away from zero.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height);

// Resamples all four channels to the given size (each side at least 1).
platform::RgbaImage resize_lanczos3(const platform::RgbaImage& src, std::uint32_t width, std::uint32_t height);

// The picture as it is stored: unchanged up to 1280 pixels wide, else resampled to 1280 wide.
platform::RgbaImage scale_for_storage(platform::RgbaImage img);

}  // namespace tembrel::screenshot
