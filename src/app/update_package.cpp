#include "app/update_package.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace tembrel::app {
namespace {

constexpr std::size_t kBlock = 512;

std::expected<std::string, std::string> gunzip(std::span<const std::uint8_t> in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("the update package cannot be unpacked"));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(std::string("the update package is not a complete gzip archive"));
  return out;
}

std::string_view field(const char* h, std::size_t off, std::size_t len) {
  const char* start = h + off;
  const void* nul = std::memchr(start, '\0', len);
  return std::string_view(start, nul ? static_cast<const char*>(nul) - start : len);
}

std::optional<std::uint64_t> octal(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '7' || v > (UINT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool checksum_ok(const char* h) {
  auto stored = octal(field(h, 148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

}  // namespace

std::expected<std::vector<platform::ProgramFile>, std::string> read_update_package(std::span<const std::uint8_t> bytes) {
  auto tar = gunzip(bytes);
  if (!tar) return std::unexpected(tar.error());
  const std::string& t = *tar;
  std::vector<platform::ProgramFile> files;
  std::size_t off = 0;
  while (off + kBlock <= t.size()) {
    const char* h = t.data() + off;
    if (std::all_of(h, h + kBlock, [](char c) { return c == '\0'; })) break;  // the end of the archive
    if (!checksum_ok(h)) return std::unexpected(std::string("the update package is not a valid tar archive"));
    const auto size = octal(field(h, 124, 12));
    if (!size || *size > t.size() - off - kBlock) return std::unexpected(std::string("the update package is cut short"));
    std::string name(field(h, 0, 100));
    // Only the POSIX form ("ustar" and a NUL) has a name prefix; the GNU form keeps times there.
    if (field(h, 257, 6) == "ustar" && h[262] == '\0') {
      if (auto prefix = field(h, 345, 155); !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    std::string_view n = name;
    while (n.starts_with("./")) n.remove_prefix(2);
    const char type = h[156];
    const std::size_t data = off + kBlock;
    off = data + (*size + kBlock - 1) / kBlock * kBlock;
    if (type == 'x' || type == 'g') continue;  // extended attributes of the next entry, or of all
    if (type == '5' && (n.empty() || n == ".")) continue;  // the archive's own top folder
    if ((type != '0' && type != '\0') || !plain_name(n)) {
      return std::unexpected(fmt::format("the update package holds an entry that cannot be installed: {}", name));
    }
    const auto mode = octal(field(h, 100, 8)).value_or(0644);
    files.push_back({std::string(n), t.substr(data, *size), (mode & 0111) != 0});
  }
  if (files.empty()) return std::unexpected(std::string("the update package holds no files"));
  return files;
}

}  // namespace tembrel::app
