// Scaling for storage: the stored height, pictures up to 1280 wide untouched, and a resampler
// that keeps flat areas flat, edges in place and every channel (alpha too).
#include <gtest/gtest.h>

#include "platform/fake/fake_monitor_capture.hpp"
#include "screenshot/scale.hpp"

namespace tembrel::screenshot {
namespace {

TEST(Scale, StoredHeight) {
  struct Case {
    std::uint32_t w, h, expect;
  };
  for (const auto& c : {Case{2560, 1440, 720}, Case{1920, 1080, 720}, Case{3440, 1440, 536}, Case{1281, 1024, 1023},
                        Case{1366, 768, 720}, Case{3840, 2160, 720}, Case{100000, 1, 0}})
    EXPECT_EQ(scaled_height(c.w, c.h), c.expect) << c.w << "x" << c.h;
}

TEST(Scale, UpTo1280WideIsStoredAsCaptured) {
  const auto img = platform::fake::test_picture(1280, 1024);
  const auto out = scale_for_storage(img);
  EXPECT_EQ(out.width, 1280u);
  EXPECT_EQ(out.height, 1024u);
  EXPECT_EQ(out.pixels, img.pixels);
  const auto wide = scale_for_storage(platform::fake::test_picture(1281, 1024));
  EXPECT_EQ(wide.width, 1280u);
  EXPECT_EQ(wide.height, 1023u);
  EXPECT_EQ(wide.pixels.size(), 1280u * 1023 * 4);
}

TEST(Scale, FlatStaysFlatAndEdgesStayInPlace) {
  // Left half (R=10, G=20, B=30, A=40), right half white and opaque.
  platform::RgbaImage img{3000, 400, {}};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const bool right = x >= 1500;
      for (std::uint8_t v : {right ? 255 : 10, right ? 255 : 20, right ? 255 : 30, right ? 255 : 40})
        img.pixels.push_back(v);
    }
  const auto out = resize_lanczos3(img, 1280, 171);
  ASSERT_EQ(out.pixels.size(), 1280u * 171 * 4);
  const auto px = [&](std::uint32_t x, std::uint32_t y, int c) { return out.pixels[(std::size_t{y} * 1280 + x) * 4 + c]; };
  for (std::uint32_t y : {0u, 85u, 170u}) {
    for (std::uint32_t x : {0u, 300u, 630u}) {
      EXPECT_EQ(px(x, y, 0), 10);
      EXPECT_EQ(px(x, y, 3), 40) << "alpha is resampled too";
    }
    for (std::uint32_t x : {650u, 1000u, 1279u}) EXPECT_EQ(px(x, y, 2), 255);
    EXPECT_GT(px(640, y, 1), 20);  // the edge falls between 639 and 640
    EXPECT_LT(px(639, y, 1), 255);
  }
}

TEST(Scale, TheSameSizeResamplesToItself) {
  const auto img = platform::fake::test_picture(97, 31);
  EXPECT_EQ(resize_lanczos3(img, 97, 31).pixels, img.pixels);
}

}  // namespace
}  // namespace tembrel::screenshot
