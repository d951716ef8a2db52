#include "app/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/result.hpp"

namespace tembrel::app {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The file's text: as given when it starts with its untrusted comment, else the base64 of it.
std::optional<std::string> file_text(std::string_view given) {
  given = trimmed(given);
  if (given.starts_with(kUntrusted)) return std::string(given);
  auto decoded = util::base64_decode(given);
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  if (!text.starts_with(kUntrusted)) return std::nullopt;
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = util::base64_decode(trimmed(line));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view given) {
  constexpr std::string_view kBad = "the update key of this build is not a minisign public key";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (auto text = file_text(given)) {
    const auto lines = lines_of(*text);
    if (lines.size() >= 2) bytes = decode_line(lines[1], kPublicKeyBytes);
  } else {
    bytes = decode_line(given, kPublicKeyBytes);  // the key line alone
  }
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string(kBad));
  PublicKey k;
  std::memcpy(k.id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), bytes->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

}  // namespace

std::expected<MinisignVerified, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                             std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return std::unexpected(std::string("the signature cannot be checked: libsodium did not start"));
  auto key = TEMBREL_TRY(read_public_key(public_key));

  constexpr std::string_view kBadSignature = "the update's signature is not a minisign signature";
  auto text = file_text(signature);
  if (!text) return std::unexpected(std::string(kBadSignature));
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(std::string(kBadSignature));
  auto sig = decode_line(lines[1], kSignatureBytes);
  auto global = decode_line(lines[3], crypto_sign_BYTES);
  if (!sig || !global) return std::unexpected(std::string(kBadSignature));
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("the update's signature uses an unknown algorithm"));
  if (std::memcmp(sig->data() + 2, key.id.data(), kKeyIdBytes) != 0)
    return std::unexpected(std::string("the update was signed with another key than this build's"));
  const std::uint8_t* sig_bytes = sig->data() + 2 + kKeyIdBytes;

  constexpr std::string_view kMismatch = "the update's signature does not match its package";
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(std::string(kMismatch));

  // The trusted comment is signed together with the signature itself.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the update's trusted comment was not signed by this build's key"));
  return MinisignVerified{std::string(comment)};
}

}  // namespace tembrel::app
