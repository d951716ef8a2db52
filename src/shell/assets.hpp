#pragma once
// Answering a page address of the program's own scheme from the asset table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace tembrel::shell {

// Sent with every answer of the program's scheme: the pages run the interface's own script and
// style sheet and nothing else (no inline script or style element, no eval), reach nothing but
// the program's own files over the network (the command bridge is no network connection), and
// show images of their own or, for the member's picture, from https addresses. Style properties
// the interface sets from its script (through the element's style object) are not inline styles.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' https:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct ServedAsset {
  std::string path;       // the table entry that answered
  std::string mime_type;  // from the entry's extension
  std::vector<std::uint8_t> bytes;
};

// The table path a request path asks for first: the query and one trailing "/" dropped,
// percent escapes decoded, "index.html" for an empty path, always with a leading "/".
std::string normalize_asset_path(std::string_view request_path);

// Looks the path up, then tries it with ".html", with "/index.html", and finally "/index.html".
// Nothing only when the table has no "/index.html" either.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

std::string mime_type_for(std::string_view path);

}  // namespace tembrel::shell
