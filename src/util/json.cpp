#include "util/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <new>
#include <tuple>
#include <unordered_set>

#include "util/unicode.hpp"
#include "util/value_format.hpp"

namespace tembrel::util::json {

namespace {

constexpr std::size_t kMaxDepth = 128;
// Objects up to this size are checked for duplicate names by a linear scan; larger ones get a set.
constexpr std::size_t kLinearKeyLimit = 16;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

Position position_at(std::string_view text, std::size_t consumed) {
  Position p;
  consumed = std::min(consumed, text.size());
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Builds the tree and refuses duplicate names and deep nesting. Syntax errors come from the
// lexer/parser through parse_error().
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictSax(Json& root, bool keep_repeats) : root_(root), keep_repeats_(keep_repeats) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) {
    if (!std::isfinite(v)) return fail("number out of range");
    return put(Json(v));
  }
  bool string(string_t& s) { return put(Json(std::move(s))); }
  bool binary(binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) {
    Json* v = open(Json::object());
    if (!v) return false;
    stack_.push_back(Frame{v, {}, nullptr});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    auto& obj = f.value->get_ref<Json::object_t&>();
    bool repeated = false;
    if (f.keys) {
      repeated = !f.keys->insert(k).second;
    } else {
      for (const auto& member : obj) {
        if (member.first == k) repeated = true;
      }
      if (!repeated && obj.size() + 1 > kLinearKeyLimit) {
        f.keys = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& member : obj) f.keys->insert(member.first);
        f.keys->insert(k);
      }
    }
    if (repeated) {
      if (!keep_repeats_) return fail(duplicate_field(k).message);
      // The first value stands; the repetition is parsed into a value nobody reads.
      discarded_.push_back(std::make_unique<Json>());
      f.pending = discarded_.back().get();
      return true;
    }
    // Append without the map's own (linear) lookup; the name is known to be new.
    using Base = std::vector<std::pair<const std::string, Json>>;
    static_cast<Base&>(obj).emplace_back(std::move(k), nullptr);
    f.pending = &obj.back().second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }
  bool start_array(std::size_t) {
    Json* v = open(Json::array());
    if (!v) return false;
    stack_.push_back(Frame{v, {}, nullptr});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_position_ = position;
    syntax_message_ = ex.what();
    return false;
  }

  bool root_done() const { return root_done_; }
  bool in_object() const { return !stack_.empty() && stack_.back().value->is_object(); }
  bool in_array() const { return !stack_.empty() && stack_.back().value->is_array(); }
  const std::string& own_error() const { return own_error_; }
  const std::string& syntax_message() const { return syntax_message_; }
  std::size_t syntax_position() const { return syntax_position_; }

 private:
  struct Frame {
    Json* value;
    std::unique_ptr<std::unordered_set<std::string>> keys;
    Json* pending;  // the member slot named by the last key
  };

  bool fail(std::string message) {
    own_error_ = std::move(message);
    return false;
  }

  Json* slot() {
    if (stack_.empty()) return &root_;
    Frame& f = stack_.back();
    if (f.value->is_object()) return f.pending;
    auto& arr = f.value->get_ref<Json::array_t&>();
    arr.emplace_back(nullptr);
    return &arr.back();
  }
  bool put(Json v) {
    *slot() = std::move(v);
    if (stack_.empty()) root_done_ = true;
    return true;
  }
  Json* open(Json v) {
    if (stack_.size() >= kMaxDepth) {
      fail("recursion limit exceeded");
      return nullptr;
    }
    Json* s = slot();
    *s = std::move(v);
    return s;
  }

  Json& root_;
  bool keep_repeats_;
  std::vector<std::unique_ptr<Json>> discarded_;
  std::vector<Frame> stack_;
  std::string own_error_;
  std::string syntax_message_;
  std::size_t syntax_position_ = 0;
  bool root_done_ = false;
};

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

struct SyntaxText {
  std::string message;
  bool at_token_start;  // the parser read a whole token before it noticed
};

// Our own wording for the parser's complaints. The parser's texts quote the input ("last read"),
// which may hold secrets, so they are never passed on.
SyntaxText syntax_text(std::string_view what, const StrictSax& sax) {
  if (contains(what, "number overflow")) return {"number out of range", true};
  auto dash = what.find(" - ");
  std::string_view detail = dash == std::string_view::npos ? what : what.substr(dash + 3);
  if (contains(detail, "; last read:")) {
    // The lexer's own errors, found inside a token.
    if (contains(detail, "missing closing quote")) return {"EOF while parsing a string", false};
    if (contains(detail, "ill-formed UTF-8")) return {"invalid unicode code point", false};
    if (contains(detail, "control character")) return {"control character (\\u0000-\\u001F) found while parsing a string", false};
    if (contains(detail, "surrogate")) return {"lone leading surrogate in hex escape", false};
    if (contains(detail, "after backslash") || contains(detail, "4 hex digits")) return {"invalid escape", false};
    if (contains(detail, "invalid number")) return {"invalid number", false};
    return {"expected value", false};
  }
  if (detail.starts_with("unexpected end of input")) {
    if (sax.in_object()) return {"EOF while parsing an object", false};
    if (sax.in_array()) return {"EOF while parsing a list", false};
    return {"EOF while parsing a value", false};
  }
  auto exp = detail.find("; expected ");
  std::string_view expected = exp == std::string_view::npos ? std::string_view{} : detail.substr(exp + 11);
  if (expected.starts_with("end of input")) return {"trailing characters", true};
  if (expected.starts_with("':'")) return {"expected `:`", true};
  if (expected.starts_with("string literal")) return {"key must be a string", true};
  if (expected.starts_with("'}'")) return {"expected `,` or `}`", true};
  if (expected.starts_with("']'")) return {"expected `,` or `]`", true};
  return {"expected value", true};
}

// Index of the first character of the token that ends at `end` (exclusive).
std::size_t token_start(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t i = end - 1;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.'; };
  if (text[i] == '"') {
    while (i > 0) {
      --i;
      if (text[i] == '"') {
        std::size_t slashes = 0;
        while (i >= slashes + 1 && text[i - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
    }
    return i;
  }
  if (word(text[i])) {
    while (i > 0 && word(text[i - 1])) --i;
  }
  return i;
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

}  // namespace

std::string JsonError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {
std::expected<Json, JsonError> parse_checked(std::string_view text, bool keep_repeats);

std::expected<Json, JsonError> parse_text(std::string_view text, bool keep_repeats) {
  // The parser takes a NUL byte for the end of the input, so "{}\0junk" would pass; a raw NUL is
  // never valid JSON. Parse what comes before it and report the NUL itself.
  auto nul = text.find('\0');
  if (nul == std::string_view::npos) return parse_checked(text, keep_repeats);
  auto prefix = parse_checked(text.substr(0, nul), keep_repeats);
  Position p = position_at(text, nul + 1);
  if (prefix) return std::unexpected(JsonError{"trailing characters", p.line, p.column});
  if (prefix.error().message == "EOF while parsing a string")
    return std::unexpected(JsonError{"control character (\\u0000-\\u001F) found while parsing a string", p.line, p.column});
  if (prefix.error().message.starts_with("EOF while parsing"))
    return std::unexpected(JsonError{"expected value", p.line, p.column});
  return prefix;
}

std::expected<Json, JsonError> parse_checked(std::string_view text, bool keep_repeats) {
  // The parser would skip a byte-order mark silently; a strict reader does not.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"expected value", 1, 1});
  Json root;
  StrictSax sax(root, keep_repeats);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError{"out of memory while parsing", 0, 0});
  } catch (const std::exception&) {
    // Syntax errors come through the handler; anything thrown is a failure of the parser itself.
    return std::unexpected(JsonError{"expected value", 1, 1});
  }
  if (ok) return root;
  if (!sax.own_error().empty()) return std::unexpected(JsonError{sax.own_error(), 0, 0});
  SyntaxText st = syntax_text(sax.syntax_message(), sax);
  if (sax.root_done()) st = {"trailing characters", true};
  std::size_t at = std::min(sax.syntax_position(), text.size());
  if (st.at_token_start) at = token_start(text, at) + 1;
  Position p = position_at(text, at);
  return std::unexpected(JsonError{std::move(st.message), p.line, p.column});
}

// Offset of the first bracket nested deeper than the reader allows (the text is known to hold one).
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return text.empty() ? 0 : text.size() - 1;
}

}  // namespace

std::expected<Json, JsonError> parse_strict(std::string_view text) { return parse_text(text, false); }

// Walks a text the parser accepted, beside the tree built from it, and notes where each value
// ends and which member names repeat. The tree keeps the first of repeated names, so the n-th
// new name of an object is its n-th member.
class EndIndexer {
 public:
  EndIndexer(std::string_view text, Document& doc) : t_(text), doc_(doc) {}

  std::size_t value(const Json* node) {
    skip_space();
    std::size_t end = 0;
    const char c = t_[i_];
    if (c == '{') {
      ++i_;
      std::unordered_set<std::string> seen;
      std::size_t next = 0;
      for (;;) {
        skip_space();
        if (t_[i_] == '}') break;
        const std::size_t open = i_;
        const std::size_t close = string_end(open);
        std::string name = key_text(open, close);
        i_ = close + 1;
        skip_space();
        ++i_;  // ':'
        const Json* child = nullptr;
        if (seen.insert(name).second) {
          if (node) child = &(node->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(next))->second;
          ++next;
        } else if (node) {
          doc_.repeats_.push_back({&node->get_ref<const Json::object_t&>(), Document::Repeat{std::move(name), close}});
        }
        value(child);
        skip_space();
        if (t_[i_] == ',') ++i_;
      }
      end = i_++;
    } else if (c == '[') {
      ++i_;
      std::size_t index = 0;
      for (;;) {
        skip_space();
        if (t_[i_] == ']') break;
        value(node ? &(*node)[index] : nullptr);
        ++index;
        skip_space();
        if (t_[i_] == ',') ++i_;
      }
      end = i_++;
    } else if (c == '"') {
      end = string_end(i_);
      i_ = end + 1;
    } else {
      while (i_ < t_.size() && !is_delimiter(t_[i_])) ++i_;
      end = i_ - 1;
    }
    if (node && node != &doc_.root_) doc_.ends_.emplace_back(node, end);
    return end;
  }

 private:
  static bool is_delimiter(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Index of the closing quote of the string that opens at `open`.
  std::size_t string_end(std::size_t open) const {
    std::size_t j = open + 1;
    while (t_[j] != '"') j += t_[j] == '\\' ? 2 : 1;
    return j;
  }
  std::string key_text(std::size_t open, std::size_t close) const {
    std::string_view raw = t_.substr(open + 1, close - open - 1);
    if (raw.find('\\') == std::string_view::npos) return std::string(raw);
    return Json::parse(t_.substr(open, close - open + 1)).get<std::string>();
  }

  std::string_view t_;
  Document& doc_;
  std::size_t i_ = 0;
};

std::expected<Document, JsonError> Document::parse(std::string_view text) {
  auto tree = parse_text(text, true);
  if (!tree) {
    JsonError e = std::move(tree).error();
    if (e.line == 0 && e.message == "recursion limit exceeded") {
      Document where;
      where.line_starts_.push_back(0);
      for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') where.line_starts_.push_back(i + 1);
      std::tie(e.line, e.column) = where.line_column(too_deep_offset(text));
    }
    return std::unexpected(std::move(e));
  }
  Document doc;
  doc.root_ = std::move(*tree);
  doc.line_starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') doc.line_starts_.push_back(i + 1);
  EndIndexer indexer(text, doc);
  doc.root_end_ = indexer.value(&doc.root_);
  std::sort(doc.ends_.begin(), doc.ends_.end());
  return doc;
}

std::pair<std::size_t, std::size_t> Document::line_column(std::size_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  return {line, offset - line_starts_[line - 1] + 1};
}

JsonError Document::locate(JsonError e) const {
  if (e.line != 0 || !e.at_value) return e;
  std::optional<std::size_t> end;
  if (e.at_value == &root_) {
    end = root_end_;
  } else {
    auto it = std::lower_bound(ends_.begin(), ends_.end(), std::pair<const Json*, std::size_t>{e.at_value, 0});
    if (it != ends_.end() && it->first == e.at_value) end = it->second;
  }
  if (end) std::tie(e.line, e.column) = line_column(*end);
  return e;
}

std::optional<JsonError> Document::repeated(const Json& object, std::span<const std::string_view> names) const {
  if (!object.is_object()) return std::nullopt;
  const void* table = &object.get_ref<const Json::object_t&>();
  for (const auto& [owner, repeat] : repeats_) {
    if (owner != table) continue;
    if (!names.empty() && std::find(names.begin(), names.end(), repeat.name) == names.end()) continue;
    JsonError e = duplicate_field(repeat.name);
    std::tie(e.line, e.column) = line_column(repeat.offset);
    return e;
  }
  return std::nullopt;
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", debug_f64(v.get<double>()));
    case Json::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

JsonError invalid_type(const Json& found, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected), 0, 0, &found};
}
JsonError invalid_value(const Json& found, std::string_view expected) {
  return JsonError{fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected), 0, 0, &found};
}
JsonError invalid_length(std::size_t len, std::string_view expected) {
  return JsonError{fmt::format("invalid length {}, expected {}", len, expected)};
}
JsonError missing_field(std::string_view name) { return JsonError{fmt::format("missing field `{}`", name)}; }
JsonError duplicate_field(std::string_view name) { return JsonError{fmt::format("duplicate field `{}`", name)}; }
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  if (expected.empty()) return JsonError{fmt::format("unknown variant `{}`, there are no variants", found)};
  return JsonError{fmt::format("unknown variant `{}`, expected {}", found, one_of(expected))};
}
JsonError custom_error(std::string message) { return JsonError{std::move(message)}; }

std::expected<std::size_t, JsonError> read_variant(const Json& v, std::span<const std::string_view> names,
                                                   std::string_view expected) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  JsonError e = unknown_variant(s, names);
  e.at_value = &v;
  return std::unexpected(std::move(e));
}

std::expected<ObjectReader, JsonError> ObjectReader::open(const Json& v, std::string_view expected) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, expected));
  return ObjectReader(&v);
}

std::expected<ObjectReader, JsonError> ObjectReader::open_record(const Json& v, std::string_view expected,
                                                                std::span<const std::string_view> fields) {
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      JsonError e = invalid_length(v.size(), "fewer elements in array");
      e.at_value = &v;
      return std::unexpected(std::move(e));
    }
  } else if (!v.is_object()) {
    return std::unexpected(invalid_type(v, expected));
  }
  ObjectReader r(&v);
  r.expected_ = expected;
  r.fields_ = fields;
  return r;
}

const Json* ObjectReader::find(std::string_view key) const {
  if (obj_->is_array()) {
    for (std::size_t i = 0; i < fields_.size() && i < obj_->size(); ++i) {
      if (fields_[i] == key) return &(*obj_)[i];
    }
    return nullptr;
  }
  for (const auto& member : obj_->get_ref<const Json::object_t&>()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonError ObjectReader::missing(std::string_view key) const {
  JsonError e = obj_->is_array() ? invalid_length(obj_->size(), fmt::format("{} with {} elements", expected_, fields_.size()))
                                 : missing_field(key);
  e.at_value = obj_;
  return e;
}

std::expected<bool, JsonError> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::int64_t, JsonError> read_int_in(const Json& v, std::int64_t lo, std::int64_t hi,
                                                   std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (hi < 0 || u > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(v, name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::unexpected(invalid_value(v, name));
    return i;
  }
  return std::unexpected(invalid_type(v, name));
}

std::expected<std::int64_t, JsonError> read_i64(const Json& v) {
  return read_int_in(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

std::expected<std::uint64_t, JsonError> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::unexpected(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<double, JsonError> read_f64(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(v, "f64"));
}

std::expected<std::string, JsonError> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

void append_quoted(std::string& out, std::string_view text) {
  // Escaped here, byte for byte as the library would, without building a value per string;
  // invalid UTF-8 is first repaired the way the library's replacing path repairs it.
  std::size_t first_high = 0;
  while (first_high < text.size() && static_cast<unsigned char>(text[first_high]) < 0x80) ++first_high;
  if (first_high < text.size() && !is_valid_utf8(text.substr(first_high))) {
    append_quoted(out, to_valid_utf8(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace tembrel::util::json
