#pragma once
// Reading a JPEG file's segments in tests: the markers in order, the frame and the tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tembrel::screenshot::testing {

struct Segment {
  std::uint8_t marker = 0;
  std::string body;  // without the marker and the length
};

// The segments from SOI up to and including SOS (SOI without a body); empty when malformed.
inline std::vector<Segment> jpeg_segments(const std::string& f) {
  std::vector<Segment> out;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(f[i]); };
  if (f.size() < 4 || b(0) != 0xFF || b(1) != 0xD8) return {};
  out.push_back({0xD8, {}});
  std::size_t pos = 2;
  while (pos + 4 <= f.size() && b(pos) == 0xFF) {
    const std::size_t len = (std::size_t{b(pos + 2)} << 8) | b(pos + 3);
    if (len < 2 || pos + 2 + len > f.size()) return {};
    out.push_back({b(pos + 1), f.substr(pos + 4, len - 2)});
    if (b(pos + 1) == 0xDA) return out;
    pos += 2 + len;
  }
  return {};
}

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline std::optional<Frame> jpeg_frame(const std::string& f) {
  for (const auto& s : jpeg_segments(f)) {
    if (s.marker == 0xC0 && s.body.size() >= 5) {
      const auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(s.body[i]); };
      return Frame{static_cast<std::uint32_t>((u(3) << 8) | u(4)), static_cast<std::uint32_t>((u(1) << 8) | u(2))};
    }
  }
  return std::nullopt;
}

}  // namespace tembrel::screenshot::testing
