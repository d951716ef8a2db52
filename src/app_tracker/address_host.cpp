#include "app_tracker/address_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <idn2.h>

#include "app_tracker/sampling/address.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace tembrel::app_tracker {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file" || scheme == "ws" ||
         scheme == "wss";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One IPv4 part in decimal, 0x hex or 0 octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
  if (p.empty()) return std::nullopt;
  int base = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    base = 8;
    p.remove_prefix(1);
  }
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : p) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFULL * 256) return std::nullopt;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  return digits || ipv4_number(last).has_value();
}

// The dotted form of an IPv4 host in any of the number forms; nothing when it is not valid.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  const auto rest_bits = 8 * (5 - nums.size());
  if (nums.back() >= (1ULL << rest_bits)) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(ascii_lower(c));
  }
  std::string_view rest = url.substr(colon + 1);
  const bool special = is_special(scheme);
  if (scheme == "file") {
    // file: takes exactly two slashes before its (usually empty) host.
    if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\')) {
      return std::nullopt;
    }
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  } else {
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, no host
    rest.remove_prefix(2);
  }
  auto authority = rest.substr(0, rest.find_first_of(special ? "/?#\\" : "/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  if (host.empty()) return std::nullopt;
  if (host.starts_with('[')) {
    std::string out;
    for (char c : host) {
      if (!(hex_value(c) >= 0 || c == ':' || c == '.' || c == '[' || c == ']')) return std::nullopt;
      out.push_back(ascii_lower(c));
    }
    return out;
  }
  if (!special) {
    for (unsigned char c : host)
      if (forbidden_host_char(c)) return std::nullopt;
    return std::string(host);
  }
  std::string domain = util::percent_decode_lenient(host);
  if (!util::is_valid_utf8(domain)) return std::nullopt;
  for (auto& c : domain) c = ascii_lower(c);
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // International names as browsers send them: UTS 46 non-transitional, in punycode.
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK || !ascii) {
      idn2_free(ascii);
      return std::nullopt;
    }
    domain = ascii;
    idn2_free(ascii);
  }
  for (auto& c : domain) c = ascii_lower(c);
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return std::nullopt;
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::optional<std::string> recorded_address(const std::optional<std::string>& sampled, bool full_addresses) {
  if (!sampled) return std::nullopt;
  if (full_addresses) return sampled;
  const auto text = util::trim_unicode(*sampled);
  if (sampling::has_address_prefix(text)) return url_host(text);
  if (sampling::looks_like_address(text)) return url_host("https://" + std::string(text));
  return std::nullopt;
}

}  // namespace tembrel::app_tracker
