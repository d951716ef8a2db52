#pragma once
// The permission check of the shell's own operations called from pages.
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/types.hpp"

namespace tembrel::shell {

// Who calls: the window's label and whether its page is one of the program's own.
struct PageCaller {
  std::string_view label;
  bool from_app_origin = false;
};

// Refuses (with the not-allowed error naming `operation`) unless the operation is granted, the
// window is one of the granted labels, the page is the program's own, and, for the URL opener,
// the address in args["url"] matches the scope.
ShellResult<void> check_operation(const PermissionSet& set, std::string_view operation, const PageCaller& caller,
                                  const JsonValue& args);

// Whether a page may reach the program's own commands at all: a granted window showing a page of
// the program's own scheme.
bool may_call_commands(const PermissionSet& set, const PageCaller& caller);

// The operation a bridge name stands for: "shell:window.minimize" -> "window:minimize"; empty
// when the name is not a shell operation.
std::string shell_operation_of(std::string_view bridge_name);

inline constexpr const char* kOpenUrlOperation = "opener:open_url";

}  // namespace tembrel::shell
