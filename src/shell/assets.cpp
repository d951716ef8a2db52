#include "shell/assets.hpp"

#include "util/url.hpp"

namespace tembrel::shell {

std::string normalize_asset_path(std::string_view path) {
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = util::percent_decode_lenient(path);
  if (decoded.empty() || decoded == "/") decoded = "index.html";
  if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/html";
  auto ext = path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = normalize_asset_path(request_path);
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (auto bytes = table.get(c)) return ServedAsset{c, mime_type_for(c), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace tembrel::shell
