#include "app/settings_manifest/strict_json.hpp"

#include <set>
#include <vector>

namespace tembrel::app::settings_manifest {
namespace {

using ojson = nlohmann::ordered_json;

// Builds the value like nlohmann's own DOM parser, and remembers the keys of every open object.
class StrictSax {
 public:
  explicit StrictSax(ojson& root) : root_(root) {}

  bool null() { return put(ojson(nullptr)); }
  bool boolean(bool v) { return put(ojson(v)); }
  bool number_integer(ojson::number_integer_t v) { return put(ojson(v)); }
  bool number_unsigned(ojson::number_unsigned_t v) { return put(ojson(v)); }
  bool number_float(ojson::number_float_t v, const std::string&) { return put(ojson(v)); }
  bool string(std::string& v) { return put(ojson(std::move(v))); }
  bool binary(ojson::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) {
    if (!put(ojson::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) return fail("duplicate key \"" + k + "\"");
    pending_key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return put(ojson::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = tidy(ex.what());
    return false;
  }

  // "parse error at line L, column C: ..." without the library's tag and without the echo of the
  // text read so far, which may hold a secret (a token file is read with this reader).
  static std::string tidy(std::string m) {
    if (m.starts_with("[json.exception.")) {
      auto close = m.find("] ");
      if (close != std::string::npos) m.erase(0, close + 2);
    }
    auto echo = m.find("; last read: '");
    if (echo != std::string::npos) {
      auto expected = m.rfind("; expected ");
      m = m.substr(0, echo) + (expected != std::string::npos && expected > echo ? m.substr(expected) : std::string());
    }
    return m;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  // Places a value at the current position; containers become the new position.
  bool put(ojson v) {
    bool container = v.is_object() || v.is_array();
    ojson* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    } else {
      slot = &(*stack_.back())[pending_key_];
      *slot = std::move(v);
    }
    if (container) stack_.push_back(slot);
    return true;
  }

  ojson& root_;
  std::vector<ojson*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text) {
  // nlohmann skips a byte-order mark on its own; we do not accept one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the JSON value at line 1, column 1"));
  ojson root;
  StrictSax sax(root);
  bool ok = false;
  try {
    ok = ojson::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace tembrel::app::settings_manifest
