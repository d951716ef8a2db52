#include "util/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <charconv>

namespace tembrel::util {
namespace urls = boost::urls;
namespace {

constexpr urls::grammar::lut_chars kFormChars = urls::unreserved_chars - '~' + '*';
// What may stand in an origin-form request target besides a valid escape.
constexpr urls::grammar::lut_chars kTargetChars = urls::pchars + '/' + '?';
constexpr urls::grammar::lut_chars kAnyButPercent = ~urls::grammar::lut_chars('%');

bool starts_escape(std::string_view s, std::size_t i) {
  return s[i] == '%' && i + 2 < s.size() && urls::grammar::hexdig_value(s[i + 1]) >= 0 &&
         urls::grammar::hexdig_value(s[i + 2]) >= 0;
}

// The text with every byte outside `keep` (a stray "%" included) percent-encoded and the
// valid %XX escapes left as they are.
std::string escape_stray(std::string_view s, const urls::grammar::lut_chars& keep) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' ? starts_escape(s, i) : keep(s[i])) continue;
    out.append(s.substr(run, i - run));
    out += urls::encode(s.substr(i, 1), keep);
    run = i + 1;
  }
  out.append(s.substr(run));
  return out;
}

std::string decode_lenient(std::string_view text, bool plus_is_space) {
  if (text.find_first_of(plus_is_space ? "%+" : "%") == std::string_view::npos) return std::string(text);
  const std::string valid = escape_stray(text, kAnyButPercent);
  urls::encoding_opts opt;
  opt.space_as_plus = plus_is_space;
  return urls::make_pct_string_view(valid)->decode(opt);
}

// An absolute address with a non-empty host and, when it names one, a port that fits 16 bits,
// as written.
std::optional<urls::url_view> parse_checked(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  // Boost.URL 1.81 reads a host name that starts with a dotted IPv4 address ("127.0.0.1.example.com")
  // as that address followed by a path without its "/": such a text is refused, never taken for
  // the address.
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) return std::nullopt;
  if (const std::string_view port = parsed->port(); !port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  }
  return *parsed;
}

// As parse_checked, the scheme in lower case, an empty port or fragment left out.
std::optional<urls::url> parse_with_host(std::string_view text) {
  auto parsed = parse_checked(text);
  if (!parsed) return std::nullopt;
  urls::url u(*parsed);
  u.normalize_scheme();
  if (u.has_port() && u.port().empty()) u.remove_port();
  if (u.has_fragment() && u.encoded_fragment().empty()) u.remove_fragment();
  return u;
}

}  // namespace

std::string percent_encode(std::string_view text) { return urls::encode(text, urls::unreserved_chars); }

std::string encode_component(std::string_view text) {
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  return only_dots ? urls::encode(text, urls::unreserved_chars - '.') : percent_encode(text);
}

std::string form_encode(std::string_view value) {
  urls::encoding_opts opt;
  opt.space_as_plus = true;
  return urls::encode(value, kFormChars, opt);
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto valid = urls::make_pct_string_view(text);
  if (!valid) return std::nullopt;
  return valid->decode();
}

std::string percent_decode_lenient(std::string_view text) { return decode_lenient(text, false); }

std::string form_decode(std::string_view text) { return decode_lenient(text, true); }

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
  }
  return out;
}

std::optional<RequestTarget> split_request_target(std::string_view target) {
  target = target.substr(0, target.find('#'));
  const std::string valid = escape_stray(target, kTargetChars);
  auto parsed = urls::parse_origin_form(valid);
  if (!parsed) return std::nullopt;
  return RequestTarget{std::string(parsed->encoded_path()), std::string(parsed->encoded_query())};
}

std::optional<AddressParts> address_parts(std::string_view url) {
  auto u = parse_checked(url);
  if (!u) return std::nullopt;
  AddressParts a;
  a.scheme = std::string(u->scheme());
  a.authority = std::string(u->encoded_authority());
  if (u->has_userinfo()) a.user = std::string(u->user());
  a.host = std::string(u->host_address());
  a.host_and_port = std::string(u->encoded_host_and_port());
  a.port = std::string(u->port());
  a.path = std::string(u->encoded_path());
  if (u->has_query()) a.query = std::string(u->encoded_query());
  a.has_fragment = u->has_fragment();
  return a;
}

bool is_loopback_url(std::string_view url) {
  auto u = parse_with_host(url);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return false;
  switch (u->host_type()) {
    case urls::host_type::ipv4: return u->host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6: return u->host_ipv6_address() == urls::ipv6_address::loopback();
    case urls::host_type::name: return urls::grammar::ci_is_equal(u->encoded_host(), "localhost");
    default: return false;
  }
}

std::optional<std::string> request_address(std::string_view url) {
  auto u = parse_with_host(url);
  if (!u) return std::nullopt;
  // set_path_absolute, as set_encoded_path("/") gives "/./" in Boost.URL 1.81.
  if (u->encoded_path().empty()) u->set_path_absolute(true);
  if (u->has_query() && u->encoded_query().empty()) u->remove_query();
  return std::string(u->buffer());
}

std::optional<std::string> with_path_and_query(std::string_view base, std::string_view path, std::string_view query) {
  auto u = parse_with_host(base);
  if (!u) return std::nullopt;
  u->set_encoded_path(path);
  if (u->has_query() && !u->encoded_query().empty()) {
    u->set_encoded_query(std::string(u->encoded_query()) + "&" + std::string(query));
  } else {
    u->set_encoded_query(query);
  }
  return std::string(u->buffer());
}

}  // namespace tembrel::util
