#pragma once
// Crash-report endpoints: "scheme://public_key[:secret]@host[:port]/[path/]project_id".
#include <expected>
#include <string>
#include <string_view>

namespace tembrel::crash {

struct CrashError {
  std::string message;
};

struct Dsn {
  std::string scheme;      // "https" or "http"
  std::string public_key;
  std::string host;        // with ":port" when one was given
  std::string path;        // "" or "/prefix"
  std::string project_id;

  // Where envelopes go: scheme://host/path/api/<project>/envelope/
  std::string envelope_url() const;
  // The "X-Sentry-Auth" header value.
  std::string auth_header(std::string_view client) const;
};

std::expected<Dsn, CrashError> parse_dsn(std::string_view text);

}  // namespace tembrel::crash
