#include "util/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tembrel::util {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, const void* data, std::size_t len) {
  std::array<std::uint8_t, N> out{};
  unsigned int n = 0;
  if (EVP_Digest(data, len, out.data(), &n, md, nullptr) != 1 || n != N) {
    // Only an allocation failure inside OpenSSL gets here; a wrong hash must never be used.
    std::fputs("fatal: message digest failed\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> d) { return digest<32>(EVP_sha256(), d.data(), d.size()); }
Sha256Digest sha256(std::string_view d) { return digest<32>(EVP_sha256(), d.data(), d.size()); }
Sha384Digest sha384(std::span<const std::uint8_t> d) { return digest<48>(EVP_sha384(), d.data(), d.size()); }
Sha384Digest sha384(std::string_view d) { return digest<48>(EVP_sha384(), d.data(), d.size()); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int count.
    int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, 1 << 20));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      std::fputs("fatal: no cryptographic random source\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(chunk);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_bytes(v);
  return v;
}

}  // namespace tembrel::util
