#include "shell/bridge_message.hpp"

#include "util/json_record.hpp"

namespace tembrel::shell {

std::optional<BridgeCall> read_bridge_call(std::string_view body) {
  auto tree = util::json::parse_strict(body);
  if (!tree) return std::nullopt;
  BridgeCall call;
  call.args = JsonValue::object();
  util::json::RecordReader r(*tree, "struct BridgeCall");
  r.required("cmd", call.cmd).or_default("id", call.id).or_default("args", call.args);
  if (!r.ok()) return std::nullopt;
  if (const JsonValue* bytes = r.find("bytes"); bytes && bytes->is_array()) {
    call.bytes.emplace();
    for (const auto& b : *bytes) {
      if (b.is_number_unsigned() && b.get<std::uint64_t>() < 256) call.bytes->push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
  }
  return call;
}

}  // namespace tembrel::shell
