#include "util/url.hpp"

#include <gtest/gtest.h>

namespace tembrel::util {
namespace {

TEST(PercentCoding, EncodersKeepTheirOwnCharacters) {
  struct Case {
    std::string in, component, plain, form;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000",
       "123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"../admin", "..%2Fadmin", "..%2Fadmin", "..%2Fadmin"},
      {"..", "%2E%2E", "..", ".."},
      {".", "%2E", ".", "."},
      {"a.b", "a.b", "a.b", "a.b"},
      {"x?y#z&w=1", "x%3Fy%23z%26w%3D1", "x%3Fy%23z%26w%3D1", "x%3Fy%23z%26w%3D1"},
      {"{id}", "%7Bid%7D", "%7Bid%7D", "%7Bid%7D"},
      {"a b", "a%20b", "a%20b", "a+b"},
      {"p 1", "p%201", "p%201", "p+1"},
      {"a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9", "a%20b%26c%3Dd%2F%C3%A9", "a+b%26c%3Dd%2F%C3%A9"},
      {"~*+%", "~%2A%2B%25", "~%2A%2B%25", "%7E*%2B%25"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_component(c.in), c.component) << c.in;
    EXPECT_EQ(percent_encode(c.in), c.plain) << c.in;
    EXPECT_EQ(form_encode(c.in), c.form) << c.in;
  }
}

TEST(PercentCoding, DecodersLenientStrictAndForm) {
  struct Case {
    std::string in, lenient, form;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"plain", "plain", "plain", "plain"},
      {"a%20b", "a b", "a b", "a b"},
      {"p%2f%2F", "p//", "p//", "p//"},
      {"a+b%2B", "a+b+", "a b+", "a+b+"},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      // A broken escape stays as it is.
      {"100%", "100%", "100%", std::nullopt},
      {"%4", "%4", "%4", std::nullopt},
      {"%zz%41", "%zzA", "%zzA", std::nullopt},
      {"%%41", "%A", "%A", std::nullopt},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2), std::string("\0x", 2)},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_lenient(c.in), c.lenient) << c.in;
    EXPECT_EQ(form_decode(c.in), c.form) << c.in;
    EXPECT_EQ(percent_decode(c.in), c.strict) << c.in;
  }
}

TEST(PercentCoding, FormPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_pairs("state=a&code=b&&error=user+said%20no&flag&=v&state=c"),
            (Pairs{{"state", "a"}, {"code", "b"}, {"error", "user said no"}, {"flag", ""}, {"", "v"}, {"state", "c"}}));
  EXPECT_EQ(form_pairs("a=b=c&x=%zz"), (Pairs{{"a", "b=c"}, {"x", "%zz"}}));
  EXPECT_EQ(form_pairs(""), Pairs{});
}

TEST(RequestTarget, PathAndQueryAsSent) {
  struct Case {
    std::string target;
    std::optional<std::string> path, query, error_value;
  };
  const Case cases[] = {
      {"/auth/success?state=a&code=b", "/auth/success", "state=a&code=b", std::nullopt},
      {"/auth/success", "/auth/success", "", std::nullopt},
      {"/auth/success?", "/auth/success", "", std::nullopt},
      {"/auth/success?a=1#frag", "/auth/success", "a=1", std::nullopt},
      {"/auth/success/?q", "/auth/success/", "q", std::nullopt},
      // What browsers leave raw in a query, and a stray "%", come back as they were sent.
      {"/auth/success?error=a|b{c}^", "/auth/success", "error=a%7Cb%7Bc%7D%5E", "a|b{c}^"},
      {"/auth/success?error=100%&x", "/auth/success", "error=100%25&x", "100%"},
      {"/auth/success?error=\xC3\xA9", "/auth/success", "error=%C3%A9", "\xC3\xA9"},
      {"/auth/success?a=b?c", "/auth/success", "a=b?c", std::nullopt},
      {"/a|b", "/a%7Cb", "", std::nullopt},
      {"*", std::nullopt, std::nullopt, std::nullopt},
      {"auth/success", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = split_request_target(c.target);
    ASSERT_EQ(t.has_value(), c.path.has_value()) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->path, *c.path) << c.target;
    EXPECT_EQ(t->query, *c.query) << c.target;
    if (c.error_value) {
      EXPECT_EQ(form_pairs(t->query).at(0).second, *c.error_value) << c.target;
    }
  }
}

TEST(Addresses, LoopbackIsOnlyThisMachine) {
  for (const char* yes : {"http://127.0.0.1:8080/x", "http://[::1]:8080/x", "http://localhost/x", "HTTP://LocalHost/x",
                          "https://127.0.0.1/", "http://[0:0:0:0:0:0:0:1]/"})
    EXPECT_TRUE(is_loopback_url(yes)) << yes;
  for (const char* no : {"http://127.0.0.1.example.com/x", "http://example.com/x", "http://127.0.0.1@example.com/x",
                         "http://127.0.0.2/", "ftp://127.0.0.1/", "http://localhost.example/", "not a url", ""})
    EXPECT_FALSE(is_loopback_url(no)) << no;
}

TEST(Addresses, RequestAddressText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"https://api.example.com/api/v1/users/x%2Fy", "https://api.example.com/api/v1/users/x%2Fy"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000/"},
      {"https://Example.COM", "https://Example.COM/"},
      {"HTTPS://example.com?q", "https://example.com/?q"},
      {"https://h/p?", "https://h/p"},
      {"https://h/p#", "https://h/p"},
      {"https://h:/p", "https://h/p"},
      {"https://user:pw@h:443/p?a=1&b=2#f", "https://user:pw@h:443/p?a=1&b=2#f"},
      {"https://h:99999/", std::nullopt},
      {"https://127.0.0.1.example.com/", std::nullopt},  // refused rather than taken for 127.0.0.1
      {"https://h/a b", std::nullopt},
      {"https:///p", std::nullopt},
      {"/just/a/path", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_address(c.in), c.out) << c.in;
}

TEST(Addresses, PathReplacedQueryAppended) {
  struct Case {
    std::string base;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"https://w.example", "https://w.example/p/q?a=1&b=2"},
      {"https://w.example/old/path", "https://w.example/p/q?a=1&b=2"},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/p/q?a=1&b=2"},
      {"https://w.example/?x=y", "https://w.example/p/q?x=y&a=1&b=2"},
      {"https://w.example/?", "https://w.example/p/q?a=1&b=2"},
      {"HTTPS://w.example/#top", "https://w.example/p/q?a=1&b=2#top"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_path_and_query(c.base, "/p/q", "a=1&b=2"), c.out) << c.base;
}

}  // namespace
}  // namespace tembrel::util
