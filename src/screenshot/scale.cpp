#include "screenshot/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace tembrel::screenshot {
namespace {

constexpr float kSupport = 3.0f;

// Four lanes at a time, each lane worked out as the scalar code would (no lane depends on another),
// so the results are those of one channel after another.
using Float4 = float __attribute__((vector_size(16), aligned(4)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4), aligned(1)));

float lanczos_sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  if (std::fabs(x) >= kSupport) return 0.0f;
  return lanczos_sinc(x) * lanczos_sinc(x / kSupport);
}

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// One source row of bytes into floats.
void widen_row(const std::uint8_t* s, float* d, std::size_t n) {
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    Bytes4 b;
    std::memcpy(&b, s + i, sizeof b);
    store4(d + i, __builtin_convertvector(b, Float4));
  }
}

// Clamped to 0-255 and rounded half away from zero, as std::lround does: the whole part by
// truncation, plus one when what is left is at least a half (both exact for 0-255).
void narrow_pixel(Float4 v, std::uint8_t* d) {
  const Float4 zero = {0, 0, 0, 0};
  const Float4 top = {255, 255, 255, 255};
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  v = v < zero ? zero : v;
  v = v > top ? top : v;
  const Int4 whole = __builtin_convertvector(v, Int4);
  const Int4 rounded = whole - ((v - __builtin_convertvector(whole, Float4)) >= half);  // true is -1
  const Bytes4 bytes = __builtin_convertvector(rounded, Bytes4);
  std::memcpy(d, &bytes, sizeof bytes);
}

// The vertical pass of one output row: each run of the row summed over all its source rows in
// registers, the rows taken in their order (as one row after another would add them up). Built
// twice, the machine picking at start: eight lanes a step where AVX2 is there, four otherwise
// (neither fuses a product with its sum, so both give the same floats).
using Float8 = float __attribute__((vector_size(32), aligned(4)));

__attribute__((target_clones("avx2", "default")))
void sum_rows(const float* const* rows, const float* weights, std::uint32_t count, float* line, std::size_t n) {
  constexpr std::size_t kRun = 32;
  std::size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    Float8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (std::uint32_t j = 0; j < count; ++j) {
      const float wj = weights[j];
      const Float8 w = {wj, wj, wj, wj, wj, wj, wj, wj};
      const float* s = rows[j] + i;
      Float8 s0, s1, s2, s3;
      std::memcpy(&s0, s, sizeof s0);
      std::memcpy(&s1, s + 8, sizeof s1);
      std::memcpy(&s2, s + 16, sizeof s2);
      std::memcpy(&s3, s + 24, sizeof s3);
      a0 += w * s0;
      a1 += w * s1;
      a2 += w * s2;
      a3 += w * s3;
    }
    std::memcpy(line + i, &a0, sizeof a0);
    std::memcpy(line + i + 8, &a1, sizeof a1);
    std::memcpy(line + i + 16, &a2, sizeof a2);
    std::memcpy(line + i + 24, &a3, sizeof a3);
  }
  for (; i < n; i += 4) {
    Float4 a = {0, 0, 0, 0};
    for (std::uint32_t j = 0; j < count; ++j) {
      const Float4 w = {weights[j], weights[j], weights[j], weights[j]};
      a += w * load4(rows[j] + i);
    }
    store4(line + i, a);
  }
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height) {
  const float factor = 1280.0f / static_cast<float>(width);
  const float h = std::round(factor * static_cast<float>(height));
  return h <= 0.0f ? 0u : static_cast<std::uint32_t>(h);
}

Lanczos3Resampler::Taps Lanczos3Resampler::make_taps(std::uint32_t src_size, std::uint32_t dst_size) {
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
    t.widest = std::max(t.widest, n);
  }
  return t;
}

Lanczos3Resampler::Lanczos3Resampler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width,
                                     std::uint32_t height)
    : src_width_(src_width), src_height_(src_height), width_(width), height_(height) {
  if (src_width == 0 || src_height == 0 || width == 0 || height == 0) return;
  rows_ = make_taps(src_height, height);
  cols_ = make_taps(src_width, width);
  const std::size_t src_stride = std::size_t{src_width} * 4;
  window_.resize(std::size_t{rows_.widest} * src_stride);
  sources_.resize(rows_.widest);
  line_.resize(src_stride);
}

bool Lanczos3Resampler::resamples(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width,
                                  std::uint32_t height) const {
  return src_width == src_width_ && src_height == src_height_ && width == width_ && height == height_;
}

void Lanczos3Resampler::resample(const platform::RgbaImage& src, platform::RgbaImage& out) {
  out.width = width_;
  out.height = height_;
  out.pixels.resize(std::size_t{width_} * height_ * 4);
  if (src_width_ == 0 || src_height_ == 0 || width_ == 0 || height_ == 0) {
    std::fill(out.pixels.begin(), out.pixels.end(), std::uint8_t{0});
    return;
  }
  const std::size_t src_stride = std::size_t{src_width_} * 4;
  const std::uint32_t slots = rows_.widest;
  std::uint32_t widened = 0;  // source rows below this one are (or were) in the window
  // One output row at a time: its vertical pass over the source rows into floats, then the
  // horizontal pass over those floats; the whole picture never exists in floating point.
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::uint32_t first = rows_.first[y];
    const std::uint32_t end = first + rows_.count[y];
    // The first rows only grow with y, so a row read in stays until no later output row needs it.
    for (widened = std::max(widened, first); widened < end; ++widened)
      widen_row(src.pixels.data() + widened * src_stride, window_.data() + (widened % slots) * src_stride,
                src_stride);
    for (std::uint32_t j = 0; j < rows_.count[y]; ++j) sources_[j] = window_.data() + ((first + j) % slots) * src_stride;
    sum_rows(sources_.data(), rows_.weights.data() + rows_.offset[y], rows_.count[y], line_.data(), src_stride);
    std::uint8_t* d = out.pixels.data() + std::size_t{y} * width_ * 4;
    for (std::uint32_t x = 0; x < width_; ++x, d += 4) {
      Float4 acc = {0, 0, 0, 0};
      const float* l = line_.data() + std::size_t{cols_.first[x]} * 4;
      const float* w = cols_.weights.data() + cols_.offset[x];
      for (std::uint32_t j = 0; j < cols_.count[x]; ++j, l += 4) {
        const Float4 wj = {w[j], w[j], w[j], w[j]};
        acc += wj * load4(l);
      }
      narrow_pixel(acc, d);
    }
  }
}

platform::RgbaImage resize_lanczos3(const platform::RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage out;
  Lanczos3Resampler(src.width, src.height, width, height).resample(src, out);
  return out;
}

platform::RgbaImage scale_for_storage(platform::RgbaImage img) {
  if (img.width <= SCREENSHOT_MAX_WIDTH) return img;
  return resize_lanczos3(img, SCREENSHOT_MAX_WIDTH, scaled_height(img.width, img.height));
}

const platform::RgbaImage& StorageScaler::scale(const platform::RgbaImage& img) {
  if (img.width <= SCREENSHOT_MAX_WIDTH) return img;
  const std::uint32_t height = scaled_height(img.width, img.height);
  if (!resampler_ || !resampler_->resamples(img.width, img.height, SCREENSHOT_MAX_WIDTH, height))
    resampler_.emplace(img.width, img.height, SCREENSHOT_MAX_WIDTH, height);
  resampler_->resample(img, scaled_);
  return scaled_;
}

}  // namespace tembrel::screenshot
