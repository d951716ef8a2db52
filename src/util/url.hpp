#pragma once
// Percent and form coding, and the few address checks and edits the program makes, on Boost.URL.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembrel::util {

// Unreserved characters (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// One path segment or query value: as percent_encode, and a text of dots only ("." or "..") has
// its dots escaped too, so it cannot step out of its place in a path. A UUID comes out unchanged.
std::string encode_component(std::string_view text);

// The application/x-www-form-urlencoded form of one value: A-Z a-z 0-9 * - . _ stay, a space
// becomes "+", every other byte %XX.
std::string form_encode(std::string_view value);

// The decoded bytes when every "%" starts a %XX escape; none otherwise.
std::optional<std::string> percent_decode(std::string_view text);

// %XX becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode_lenient(std::string_view text);

// A form name or value: "+" is a space, otherwise as percent_decode_lenient. The result is bytes,
// not checked to be UTF-8.
std::string form_decode(std::string_view text);

// The name=value pairs of a form-encoded query in their order, both sides form-decoded; empty
// pairs are skipped and a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The path and query of an HTTP request target in origin form ("/path?query") as a browser sends
// it, the fragment dropped. Bytes a strict parser refuses (raw "|", "{", a stray "%", non-ASCII)
// are kept, percent-encoded, so the query decodes back to what was sent. None when the target is
// not in origin form.
struct RequestTarget {
  std::string path;   // percent-encoded
  std::string query;  // percent-encoded, without the "?"
};
std::optional<RequestTarget> split_request_target(std::string_view target);

// The parts of an absolute address with a host, as written: what a client needs to reach it.
struct AddressParts {
  std::string scheme;                // as written
  std::string authority;             // [userinfo@]host[:port], percent-encoded
  std::optional<std::string> user;   // the decoded user name; none without a userinfo
  std::string host;                  // decoded, an IPv6 address without its brackets
  std::string host_and_port;         // percent-encoded
  std::string port;                  // empty when none is written
  std::string path;                  // percent-encoded
  std::optional<std::string> query;  // percent-encoded, without the "?"; none without one
  bool has_fragment = false;
};
// None when the text is not an absolute address with a host (the same reading as below: a
// host name that starts like a dotted IPv4 address is refused, never cut to that address).
std::optional<AddressParts> address_parts(std::string_view url);

// True for an http or https address whose host is 127.0.0.1, ::1 or localhost.
bool is_loopback_url(std::string_view url);

// An absolute address with a host, in the text it is requested by: the scheme in lower case, "/"
// for an empty path, an empty query or fragment left out. None when the text is no such address.
std::optional<std::string> request_address(std::string_view url);

// `base` with its path replaced by `path` (percent-encoded) and `query` (percent-encoded) after
// the query `base` already has, joined by "&". None when `base` is not an absolute address with
// a host.
std::optional<std::string> with_path_and_query(std::string_view base, std::string_view path, std::string_view query);

}  // namespace tembrel::util
