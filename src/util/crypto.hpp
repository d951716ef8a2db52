#pragma once
// Hashes and random bytes through OpenSSL.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::util {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha384Digest sha384(std::span<const std::uint8_t> data);
Sha384Digest sha384(std::string_view data);

// Lowercase hexadecimal text of bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Cryptographically random bytes. Aborts the process if the system cannot provide them
// (ids and keys cannot be made safely without it).
void random_bytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);

}  // namespace tembrel::util
