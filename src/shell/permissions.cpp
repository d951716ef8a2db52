#include "shell/permissions.hpp"

#include <algorithm>

#include "shell/builder.hpp"
#include "shell/plugins.hpp"

namespace tembrel::shell {

namespace {
bool label_granted(const PermissionSet& set, std::string_view label) {
  return std::find(set.windows.begin(), set.windows.end(), label) != set.windows.end();
}
}  // namespace

ShellResult<void> check_operation(const PermissionSet& set, std::string_view operation, const PageCaller& caller,
                                  const JsonValue& args) {
  if (!set.operations.contains(std::string(operation))) return shell_error(not_allowed_text(operation));
  if (!label_granted(set, caller.label)) return shell_error(not_allowed_text(operation));
  if (!caller.from_app_origin) return shell_error(not_allowed_text(operation));
  if (operation == kOpenUrlOperation) {
    const JsonValue* url = nullptr;
    if (args.is_object()) {
      auto it = args.find("url");
      if (it != args.end()) url = &*it;
    }
    if (url == nullptr || !url->is_string() || !url_matches_scope(url->get_ref<const std::string&>(), set.url_scope))
      return shell_error(not_allowed_text(operation));
  }
  return {};
}

bool may_call_commands(const PermissionSet& set, const PageCaller& caller) {
  return caller.from_app_origin && label_granted(set, caller.label);
}

std::string shell_operation_of(std::string_view name) {
  constexpr std::string_view prefix = "shell:";
  if (!name.starts_with(prefix)) return {};
  std::string op(name.substr(prefix.size()));
  auto dot = op.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == op.size()) return {};
  op[dot] = ':';
  return op;
}

bool url_matches_scope(std::string_view url, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    std::string_view pat(p);
    if (pat.ends_with('*')) {
      auto prefix = pat.substr(0, pat.size() - 1);
      // Scheme names are case-insensitive; compare the prefix without case.
      if (url.size() >= prefix.size() &&
          std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return true;
    } else if (url == pat) {
      return true;
    }
  }
  return false;
}

}  // namespace tembrel::shell
