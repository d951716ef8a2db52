#include "screenshot/scale.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tembrel::screenshot {
namespace {

constexpr float kSupport = 3.0f;

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  if (std::fabs(x) >= kSupport) return 0.0f;
  return sinc(x) * sinc(x / kSupport);
}

// The source samples and their weights for every output sample along one direction.
struct Taps {
  std::vector<std::uint32_t> first;   // first source index per output sample
  std::vector<std::uint32_t> count;   // number of source samples per output sample
  std::vector<std::size_t> offset;    // where its weights start in `weights`
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t src_size, std::uint32_t dst_size) {
  Taps t;
  t.first.resize(dst_size);
  t.count.resize(dst_size);
  t.offset.resize(dst_size);
  const float ratio = static_cast<float>(src_size) / static_cast<float>(dst_size);
  const float stretch = std::max(ratio, 1.0f);
  const float radius = kSupport * stretch;
  for (std::uint32_t k = 0; k < dst_size; ++k) {
    // Output sample k sits over source position (k + 0.5) * ratio; source samples at i + 0.5.
    const float centre = (static_cast<float>(k) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, src_size - 1);
    const std::int64_t right = std::clamp<std::int64_t>(hi, 0, src_size);
    t.first[k] = static_cast<std::uint32_t>(left);
    t.offset[k] = t.weights.size();
    float sum = 0.0f;
    std::uint32_t n = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = lanczos3((static_cast<float>(i) + 0.5f - centre) / stretch);
      t.weights.push_back(w);
      sum += w;
      ++n;
    }
    if (n == 0) {  // cannot happen for sizes >= 1; keep the nearest sample then
      t.weights.push_back(1.0f);
      sum = 1.0f;
      n = 1;
    }
    if (sum != 0.0f)
      for (std::uint32_t j = 0; j < n; ++j) t.weights[t.offset[k] + j] /= sum;
    t.count[k] = n;
  }
  return t;
}

std::uint8_t to_byte(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height) {
  const float factor = 1280.0f / static_cast<float>(width);
  const float h = std::round(factor * static_cast<float>(height));
  return h <= 0.0f ? 0u : static_cast<std::uint32_t>(h);
}

platform::RgbaImage resize_lanczos3(const platform::RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return out;
  const Taps rows = make_taps(src.height, height);
  const Taps cols = make_taps(src.width, width);
  const std::size_t src_stride = std::size_t{src.width} * 4;
  // One output row at a time: its vertical pass over the source rows into floats, then the
  // horizontal pass over those floats; the whole picture never exists in floating point.
  std::vector<float> line(src_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::uint32_t j = 0; j < rows.count[y]; ++j) {
      const float w = rows.weights[rows.offset[y] + j];
      const std::uint8_t* s = src.pixels.data() + (rows.first[y] + j) * src_stride;
      for (std::size_t i = 0; i < src_stride; ++i) line[i] += w * static_cast<float>(s[i]);
    }
    std::uint8_t* d = out.pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* l = line.data() + std::size_t{cols.first[x]} * 4;
      const float* w = cols.weights.data() + cols.offset[x];
      for (std::uint32_t j = 0; j < cols.count[x]; ++j, l += 4) {
        acc[0] += w[j] * l[0];
        acc[1] += w[j] * l[1];
        acc[2] += w[j] * l[2];
        acc[3] += w[j] * l[3];
      }
      for (int c = 0; c < 4; ++c) d[c] = to_byte(acc[c]);
      d += 4;
    }
  }
  return out;
}

platform::RgbaImage scale_for_storage(platform::RgbaImage img) {
  if (img.width <= SCREENSHOT_MAX_WIDTH) return img;
  return resize_lanczos3(img, SCREENSHOT_MAX_WIDTH, scaled_height(img.width, img.height));
}

}  // namespace tembrel::screenshot
