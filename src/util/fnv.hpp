#pragma once
#include <cstdint>
#include <string_view>

namespace tembrel::util {

inline constexpr std::uint64_t kFnv64OffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnv64Prime = 1099511628211ull;

// FNV-1a, 64 bits, over the bytes of the text.
constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = kFnv64OffsetBasis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnv64Prime;
  }
  return h;
}

}  // namespace tembrel::util
