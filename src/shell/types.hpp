#pragma once
// Small value types shared by every part of the window shell.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tembrel::shell {

// JSON as it crosses the bridge and the event channel; member order is kept.
using JsonValue = nlohmann::ordered_json;

// An error of a shell operation (a missing window, a refused call, a failed OS call).
struct ShellError {
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using ShellResult = std::expected<T, ShellError>;

inline std::unexpected<ShellError> shell_error(std::string message) {
  return std::unexpected(ShellError{std::move(message)});
}

// Logical (device-independent) pixels.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The program's own URI scheme; its pages are the only ones that reach the bridge.
inline constexpr const char* kAppScheme = "tembrel";
inline constexpr const char* kAppOrigin = "tembrel://localhost";

}  // namespace tembrel::shell
