#pragma once
// A page's call as it arrives over the bridge: {"id": any, "cmd": "name", "args": any,
// "bytes": [0..255, ...]}, read by the program's one strict JSON reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::shell {

struct BridgeCall {
  JsonValue id;    // echoed in the answer; null when absent
  std::string cmd;
  JsonValue args;  // an empty object when absent
  // A binary payload, when "bytes" is a list; entries that are not bytes are left out.
  std::optional<std::vector<std::uint8_t>> bytes;
};

inline constexpr std::string_view kMalformedBridgeMessage = "malformed bridge message";

// Nothing unless the text is one strict JSON object with a text "cmd".
std::optional<BridgeCall> read_bridge_call(std::string_view body);

}  // namespace tembrel::shell
