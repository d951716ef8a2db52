#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "shell/plugins.hpp"

namespace tembrel::shell {
namespace {

PermissionSet grant() {
  PermissionSet s;
  s.windows = {"main", "idle", "welcome"};
  s.operations = {"window:minimize", "event:listen", "opener:open_url"};
  s.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return s;
}

TEST(CheckOperation, RefusesAnyStepThatFails) {
  struct Case {
    const char* op;
    const char* label;
    bool own_origin;
    JsonValue args;
    bool allowed;
  } cases[] = {
      {"window:minimize", "main", true, JsonValue::object(), true},
      {"window:minimize", "idle", true, JsonValue::object(), true},
      {"window:hide", "main", true, JsonValue::object(), false},       // not granted
      {"window:set_size", "main", true, JsonValue::object(), false},   // not granted
      {"log:log", "main", true, JsonValue::object(), false},           // the logging plug-in is not granted
      {"window:minimize", "other", true, JsonValue::object(), false},  // a label outside the set
      {"window:minimize", "Main", true, JsonValue::object(), false},   // labels are exact
      {"window:minimize", "main", false, JsonValue::object(), false},  // a page of another origin
      {"opener:open_url", "main", true, {{"url", "https://example.org/a"}}, true},
      {"opener:open_url", "main", true, {{"url", "mailto:help@example.org"}}, true},
      {"opener:open_url", "main", true, {{"url", "tel:+3712345"}}, true},
      {"opener:open_url", "main", true, {{"url", "HTTPS://EXAMPLE.ORG"}}, true},
      {"opener:open_url", "main", true, {{"url", "file:///etc/passwd"}}, false},
      {"opener:open_url", "main", true, {{"url", "javascript:alert(1)"}}, false},
      {"opener:open_url", "main", true, {{"url", "https:/x"}}, false},
      {"opener:open_url", "main", true, JsonValue::object(), false},
      {"opener:open_url", "main", true, {{"url", 5}}, false},
  };
  for (const auto& c : cases) {
    auto r = check_operation(grant(), c.op, PageCaller{c.label, c.own_origin}, c.args);
    EXPECT_EQ(r.has_value(), c.allowed) << c.op << " " << c.label << " " << c.args.dump();
    if (!r) {
      EXPECT_EQ(r.error().message, std::string(c.op) + " not allowed");
    }
  }
}

TEST(CheckOperation, CommandsNeedAGrantedWindowWithAnOwnPage) {
  EXPECT_TRUE(may_call_commands(grant(), {"main", true}));
  EXPECT_FALSE(may_call_commands(grant(), {"main", false}));
  EXPECT_FALSE(may_call_commands(grant(), {"stranger", true}));
}

TEST(ShellOperationOf, MapsBridgeNames) {
  struct Case {
    const char* name;
    const char* op;
  } cases[] = {{"shell:window.minimize", "window:minimize"},
               {"shell:opener.open_url", "opener:open_url"},
               {"cmd_draws_own_titlebar", ""},
               {"shell:", ""},
               {"shell:window", ""},
               {"shell:.x", ""},
               {"shell:window.", ""},
               {"Shell:window.minimize", ""}};
  for (const auto& c : cases) EXPECT_EQ(shell_operation_of(c.name), c.op) << c.name;
}

}  // namespace
}  // namespace tembrel::shell
