// The stored JPEG form: segment order, JFIF 1.02, the quality-80 tables, no chroma subsampling,
// the standard Huffman tables; and an independent decoder (djpeg) reading it back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "platform/fake/fake_monitor_capture.hpp"
#include "screenshot/jpeg.hpp"
#include "screenshot/jpeg_markers.hpp"
#include "tests/support/temp_dir.hpp"

namespace tembrel::screenshot {
namespace {

platform::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  platform::RgbaImage img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return img;
}

std::uint8_t u8(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The example tables (luminance, chrominance) in natural order, and the zigzag order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(Jpeg, SegmentsTablesAndFrameAreAsStored) {
  const auto bytes = encode_jpeg(platform::fake::test_picture(333, 77));
  ASSERT_TRUE(bytes) << bytes.error();
  const auto segs = testing::jpeg_segments(*bytes);
  std::vector<int> markers;
  for (const auto& s : segs) markers.push_back(s.marker);
  EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  ASSERT_EQ(segs.size(), 10u);
  EXPECT_EQ(u8(*bytes, bytes->size() - 2), 0xFF);
  EXPECT_EQ(u8(*bytes, bytes->size() - 1), 0xD9);

  // JFIF 1.02, aspect ratio only, density 1:1, no thumbnail.
  EXPECT_EQ(segs[1].body, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 14));

  // 8 bits, 77 x 333, three components 1/2/3 at 1x1, tables 0/1/1.
  EXPECT_EQ(segs[2].body, std::string("\x08\x00\x4d\x01\x4d\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 15));

  for (int t = 0; t < 2; ++t) {
    const auto& body = segs[3 + t].body;
    ASSERT_EQ(body.size(), 65u);
    EXPECT_EQ(u8(body, 0), t) << "8-bit entries of table " << t;
    for (int k = 0; k < 64; ++k) {
      const int q = (t == 0 ? kLuma : kChroma)[kZigzag[k]];
      EXPECT_EQ(u8(body, 1 + k), std::clamp((q * 40 + 50) / 100, 1, 255)) << t << " " << k;
    }
  }
  EXPECT_EQ(u8(segs[3].body, 1), 6);
  EXPECT_EQ(u8(segs[4].body, 64), 40) << "99 becomes 40";

  // DC 0, AC 0, DC 1, AC 1 with the typical tables (their code-length counts).
  const int classes[4] = {0x00, 0x10, 0x01, 0x11};
  const std::string counts[4] = {std::string("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16),
                                 std::string("\0\2\1\3\3\2\4\3\5\5\4\4\0\0\1\x7d", 16),
                                 std::string("\0\3\1\1\1\1\1\1\1\1\1\0\0\0\0\0", 16),
                                 std::string("\0\2\1\2\4\4\3\4\7\5\4\4\0\1\2\x77", 16)};
  for (int i = 0; i < 4; ++i) {
    const auto& body = segs[5 + i].body;
    EXPECT_EQ(u8(body, 0), classes[i]);
    EXPECT_EQ(body.substr(1, 16), counts[i]) << i;
  }
  // One interleaved scan of the three components.
  EXPECT_EQ(segs[9].body, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10));
}

TEST(Jpeg, AlphaIsDroppedNotBlended) {
  auto opaque = platform::fake::test_picture(64, 48);
  auto clear = opaque;
  for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*encode_jpeg(opaque), *encode_jpeg(clear));
}

TEST(Jpeg, SidesOutsideTheEncodableRangeFail) {
  EXPECT_FALSE(encode_jpeg(solid(0, 10, {1, 2, 3, 4})));
  EXPECT_FALSE(encode_jpeg(platform::RgbaImage{65536, 1, std::vector<std::uint8_t>(65536 * 4)}));
  // libjpeg's own limit is 65500 pixels a side: above it its message comes back.
  EXPECT_TRUE(encode_jpeg(platform::RgbaImage{65500, 1, std::vector<std::uint8_t>(65500 * 4)}));
  const auto over = encode_jpeg(platform::RgbaImage{65501, 1, std::vector<std::uint8_t>(65501 * 4)});
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().empty());
}

TEST(Jpeg, AnIndependentDecoderReadsItBack) {
  tembrel::testing::TempDir dir;
  const auto jpg = dir / "a.jpg";
  tembrel::testing::write_file(jpg, *encode_jpeg(solid(200, 120, {200, 100, 50, 0})));
  const std::string cmd = "djpeg -pnm '" + jpg.string() + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << "djpeg (libjpeg-turbo-progs) must decode the file";
  const std::string header = "P6\n200 120\n255\n";
  ASSERT_TRUE(out.starts_with(header)) << out.substr(0, 20);
  ASSERT_EQ(out.size(), header.size() + 200 * 120 * 3);
  for (std::size_t i = header.size(); i < out.size(); i += 3) {
    ASSERT_NEAR(u8(out, i), 200, 3);
    ASSERT_NEAR(u8(out, i + 1), 100, 3);
    ASSERT_NEAR(u8(out, i + 2), 50, 3);
  }
}

TEST(Jpeg, FrameHeaderFirstLeavesOtherLayoutsAlone) {
  EXPECT_EQ(frame_header_first("not a jpeg"), "not a jpeg");
  const std::string sof_first("\xFF\xD8\xFF\xC0\x00\x02\xFF\xDB\x00\x02\xFF\xDA\x00\x02zz", 16);
  EXPECT_EQ(frame_header_first(sof_first), sof_first);
  const std::string dqt_first("\xFF\xD8\xFF\xDB\x00\x02\xFF\xC0\x00\x02\xFF\xDA\x00\x02zz", 16);
  EXPECT_EQ(frame_header_first(dqt_first), sof_first);
}

}  // namespace
}  // namespace tembrel::screenshot
