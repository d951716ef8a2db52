#include "util/uuid.hpp"

#include <array>
#include <cstdint>

#include "util/crypto.hpp"

namespace tembrel::util {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b;
  random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool hyphen_at = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_at ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

bool is_uuid_any_form(std::string_view t) {
  if (t.size() == 32) {
    for (char c : t)
      if (!is_hex(c)) return false;
    return true;
  }
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return is_uuid(t.substr(1, 36));
  if (t.size() == 45 && t.starts_with("urn:uuid:")) return is_uuid(t.substr(9));
  return is_uuid(t);
}

}  // namespace tembrel::util
