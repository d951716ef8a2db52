#include "shell/app_url.hpp"

#include "shell/types.hpp"

namespace tembrel::shell {

std::string app_url(std::string_view app_path) {
  std::string url = kAppOrigin;
  if (!app_path.starts_with('/')) url.push_back('/');
  url.append(app_path);
  return url;
}

bool is_app_url(std::string_view uri) {
  constexpr std::string_view origin = kAppOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace tembrel::shell
