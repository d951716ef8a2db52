#pragma once
// Screenshots are stored at most 1280 pixels wide: wider pictures are resampled with a separable
// Lanczos3 filter, the height first, then the width.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture.hpp"

namespace tembrel::screenshot {

inline constexpr std::uint32_t SCREENSHOT_MAX_WIDTH = 1280;

// The stored height of a picture `width` wide that is scaled to 1280: round(1280 / width * height)
// in single precision, half away from zero.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height);

// Resamples pictures of one size to another. The filter's weights are worked out once, when it is
// made; each source row is read into floating point once, into a window of the rows that the
// output row being made needs.
class Lanczos3Resampler {
 public:
  Lanczos3Resampler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height);

  bool resamples(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height) const;
  // `src` is of the source size; `out` gets the target size (its buffer is kept when it fits).
  void resample(const platform::RgbaImage& src, platform::RgbaImage& out);

 private:
  // The source samples and their weights for every output sample along one direction.
  struct Taps {
    std::vector<std::uint32_t> first;  // first source index per output sample
    std::vector<std::uint32_t> count;  // number of source samples per output sample
    std::vector<std::size_t> offset;   // where its weights start in `weights`
    std::vector<float> weights;
    std::uint32_t widest = 0;          // the largest count
  };
  static Taps make_taps(std::uint32_t src_size, std::uint32_t dst_size);

  std::uint32_t src_width_, src_height_, width_, height_;
  Taps rows_, cols_;
  std::vector<float> window_;          // rows_.widest source rows as floats; row r in slot r % widest
  std::vector<const float*> sources_;  // the window's rows for the output row being made
  std::vector<float> line_;            // that output row after the vertical pass, source width
};

// Resamples all four channels to the given size (each side at least 1).
platform::RgbaImage resize_lanczos3(const platform::RgbaImage& src, std::uint32_t width, std::uint32_t height);

// The picture as it is stored: unchanged up to 1280 pixels wide, else resampled to 1280 wide.
platform::RgbaImage scale_for_storage(platform::RgbaImage img);

// scale_for_storage for one monitor's pictures, one after the other: the resampler and the
// scaled picture are kept for the next picture of the same size.
class StorageScaler {
 public:
  // `img` itself when it is stored as it is, else the scaled picture held here until the next call.
  const platform::RgbaImage& scale(const platform::RgbaImage& img);

 private:
  std::optional<Lanczos3Resampler> resampler_;
  platform::RgbaImage scaled_;
};

}  // namespace tembrel::screenshot
