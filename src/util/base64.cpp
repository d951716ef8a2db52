#include "util/base64.hpp"

#include <array>

namespace tembrel::util {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> d, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((d.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = d.size() - i;
  if (rest == 1) {
    std::uint32_t v = d[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view t, const char* alphabet) {
  auto bad = [] { return std::unexpected(Base64Error{"invalid base64 text"}); };
  std::array<int, 256> map;
  map.fill(-1);
  for (int i = 0; i < 64; ++i) map[static_cast<unsigned char>(alphabet[i])] = i;

  if (t.size() % 4 == 0 && !t.empty()) {
    if (t.ends_with("==")) t.remove_suffix(2);
    else if (t.ends_with('=')) t.remove_suffix(1);
  }
  if (t.size() % 4 == 1) return bad();
  std::vector<std::uint8_t> out;
  out.reserve(t.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    int v = map[static_cast<unsigned char>(c)];
    if (v < 0) return bad();
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Left-over bits of the last character must be zero (one text per byte string).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return bad();
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> d) { return encode(d, kStd, true); }
std::string base64_encode(std::string_view d) { return encode(bytes_of(d), kStd, true); }
std::string base64url_encode(std::span<const std::uint8_t> d) { return encode(d, kUrl, false); }
std::string base64url_encode(std::string_view d) { return encode(bytes_of(d), kUrl, false); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view t) { return decode(t, kStd); }
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view t) { return decode(t, kUrl); }

}  // namespace tembrel::util
