#pragma once
// Debug-style texts of values as log and audit lines show them:
//   string  -> "x" in double quotes with escapes (\" \\ \n \r \t \0, other controls as \u{1b})
//   double  -> shortest round-trip with at least one fraction digit (8.0, 0.25, -7.5),
//              exponent form at magnitude >= 1e16 or below 1e-4 (1e16, 2.5e-5), NaN, inf, -inf
//   optional -> Some(<value>) or None;  vector -> [a, b] ("[]" when empty);  bool -> true/false
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tembrel::util {

std::string debug_string(std::string_view s);
std::string debug_f64(double v);
std::string debug_f32(float v);  // shortest digits of the float itself: 0.1f -> 0.1

inline std::string debug_value(std::string_view s) { return debug_string(s); }
inline std::string debug_value(const std::string& s) { return debug_string(s); }
inline std::string debug_value(const char* s) { return debug_string(s); }
inline std::string debug_value(bool b) { return b ? "true" : "false"; }
inline std::string debug_value(double v) { return debug_f64(v); }
inline std::string debug_value(float v) { return debug_f32(v); }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string debug_value(T v) {
  return std::to_string(v);
}

template <class T>
std::string debug_value(const std::optional<T>& v) {
  if (!v) return "None";
  return "Some(" + debug_value(*v) + ")";
}

template <class T>
std::string debug_value(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += debug_value(v[i]);
  }
  out += "]";
  return out;
}

}  // namespace tembrel::util
