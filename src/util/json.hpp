#pragma once
// Strict JSON reading and order-keeping writing on nlohmann::ordered_json.
//
// Reading happens in two steps: parse_strict() turns text into a tree, refusing what a strict
// reader refuses (duplicate member names, invalid UTF-8, text after the value, nesting deeper than
// 128); then ObjectReader / read_as<T>() take members out of the tree with typed checks and
// error texts in the usual wording:
//   invalid type: string "x", expected a boolean
//   invalid value: integer `-1`, expected u32
//   missing field `x`          duplicate field `x`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   invalid length 3, expected struct UiPrefsPatch with 6 elements
// Integers must be written as integers: 10.0 or 1e3 is refused where an integer is expected.
// Unknown members are ignored.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembrel::util::json {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;   // without position
  std::size_t line = 0;  // 1-based position of a syntax error; 0 for errors found after parsing
  std::size_t column = 0;
  // The value the fault was found in, when it was found while reading a tree (see Document).
  const Json* at_value = nullptr;
  // The message, followed by " at line L column C" for syntax errors.
  std::string text() const;
};

// ---- parsing ----

std::expected<Json, JsonError> parse_strict(std::string_view text);

// A parsed text that remembers where each of its values ends, so that faults found while reading
// the tree (a wrong type, a missing member, a wrong length) can name their line and column too.
// A member name given twice is not refused here: the first value stays in the tree and the
// repetition is recorded; the reader says which names must not repeat (names it skips may).
class Document {
 public:
  static std::expected<Document, JsonError> parse(std::string_view text);

  const Json& root() const { return root_; }
  // The error with the line and column of the value it names (at_value) filled in; errors that
  // already carry a position, or name no value of this document, are returned as they are.
  JsonError locate(JsonError e) const;
  // "duplicate field `x`" at the second occurrence, for the first name of `names` (all names when
  // empty) that `object` holds more than once, in text order.
  std::optional<JsonError> repeated(const Json& object, std::span<const std::string_view> names = {}) const;

 private:
  struct Repeat {
    std::string name;
    std::size_t offset;  // the repeated name's closing quote
  };
  friend class EndIndexer;
  std::pair<std::size_t, std::size_t> line_column(std::size_t offset) const;

  Json root_;
  std::size_t root_end_ = 0;
  std::vector<std::size_t> line_starts_;
  std::vector<std::pair<const Json*, std::size_t>> ends_;  // sorted by address once built
  std::vector<std::pair<const void*, Repeat>> repeats_;    // by the object's member table
};

// ---- error texts ----

// How a found value is named in "invalid type" texts: `string "x"` (with escapes),
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_unexpected(const Json& v);

JsonError invalid_type(const Json& found, std::string_view expected);
JsonError invalid_value(const Json& found, std::string_view expected);
JsonError invalid_length(std::size_t len, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected);
JsonError custom_error(std::string message);

// ---- typed reading ----

// Specialise for your own types: static std::expected<T, JsonError> read(const Json&).
// Built in: bool, std::int64_t, std::int32_t, std::uint64_t, std::uint32_t, std::uint16_t,
// std::uint8_t, double, std::string, std::vector<T>, std::optional<T> (null -> nullopt) and Json.
template <class T>
struct JsonRead;

template <class T>
std::expected<T, JsonError> read_as(const Json& v) {
  return JsonRead<T>::read(v);
}

// parse_strict() and read_as<T>() in one step.
template <class T>
std::expected<T, JsonError> parse_as(std::string_view text) {
  auto tree = parse_strict(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  return JsonRead<T>::read(*tree);
}

// A string naming one of `names`; returns its index. Not a string: invalid type, expected
// `expected` (for example "enum DockIconMode").
std::expected<std::size_t, JsonError> read_variant(const Json& v, std::span<const std::string_view> names,
                                                   std::string_view expected = "a string");

// Enumeration from a table of (name, value) pairs.
template <class E, std::size_t N>
std::expected<E, JsonError> read_enum(const Json& v, const std::array<std::pair<std::string_view, E>, N>& table,
                                      std::string_view expected = "a string") {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].first;
  auto idx = read_variant(v, names, expected);
  if (!idx) return std::unexpected(std::move(idx).error());
  return table[*idx].second;
}

// Member-by-member reading of an object.
class ObjectReader {
 public:
  // Fails with "invalid type: ..., expected <expected>" unless v is an object;
  // pass "struct Name" for records.
  static std::expected<ObjectReader, JsonError> open(const Json& v, std::string_view expected = "a map");

  // As open(), and also takes the record's array form: element i is the member named fields[i].
  // A required member past the end: "invalid length N, expected <expected> with M elements";
  // more elements than fields: "invalid length N, expected fewer elements in array".
  // `expected` and `fields` must outlive the reader.
  static std::expected<ObjectReader, JsonError> open_record(const Json& v, std::string_view expected,
                                                            std::span<const std::string_view> fields);

  // The member's value, or nullptr when absent (or past the end of the array form).
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  const Json& object() const { return *obj_; }

  // Absent: "missing field `key`"; null is an invalid type unless T is an optional.
  template <class T>
  std::expected<T, JsonError> required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return JsonRead<T>::read(*v);
  }

  // Absent or null: nullopt.
  template <class T>
  std::expected<std::optional<T>, JsonError> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = JsonRead<T>::read(*v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>{std::move(*r)};
  }

  // Absent: nullopt; null is an invalid type.
  template <class T>
  std::expected<std::optional<T>, JsonError> optional_non_null(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<T>{};
    auto r = JsonRead<T>::read(*v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>{std::move(*r)};
  }

  // Absent: the default; present (null included) must read as T.
  template <class T>
  std::expected<T, JsonError> or_default(std::string_view key, T def) const {
    const Json* v = find(key);
    if (!v) return def;
    return JsonRead<T>::read(*v);
  }

  // As required(), with a reading function f(const Json&) -> std::expected<U, JsonError>.
  template <class F>
  auto required_with(std::string_view key, F&& f) const -> decltype(f(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return f(*v);
  }

 private:
  explicit ObjectReader(const Json* obj) : obj_(obj) {}
  JsonError missing(std::string_view key) const;

  const Json* obj_;
  std::string_view expected_;
  std::span<const std::string_view> fields_;
};

// Integer and scalar readers (the built-in JsonRead specialisations use them).
std::expected<bool, JsonError> read_bool(const Json& v);
std::expected<std::int64_t, JsonError> read_i64(const Json& v);
std::expected<std::uint64_t, JsonError> read_u64(const Json& v);
// Integer in [lo, hi]; `name` is the type named in errors ("u32", "i32", "u8", ...).
std::expected<std::int64_t, JsonError> read_int_in(const Json& v, std::int64_t lo, std::int64_t hi,
                                                   std::string_view name);
std::expected<double, JsonError> read_f64(const Json& v);  // integers are accepted
std::expected<std::string, JsonError> read_string(const Json& v);

template <>
struct JsonRead<bool> {
  static std::expected<bool, JsonError> read(const Json& v) { return read_bool(v); }
};
template <>
struct JsonRead<std::int64_t> {
  static std::expected<std::int64_t, JsonError> read(const Json& v) { return read_i64(v); }
};
template <>
struct JsonRead<std::uint64_t> {
  static std::expected<std::uint64_t, JsonError> read(const Json& v) { return read_u64(v); }
};
namespace detail {
template <class T>
std::expected<T, JsonError> read_narrow(const Json& v, std::string_view name) {
  auto r = read_int_in(v, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                       static_cast<std::int64_t>(std::numeric_limits<T>::max()), name);
  if (!r) return std::unexpected(std::move(r).error());
  return static_cast<T>(*r);
}
}  // namespace detail
template <>
struct JsonRead<std::int32_t> {
  static std::expected<std::int32_t, JsonError> read(const Json& v) { return detail::read_narrow<std::int32_t>(v, "i32"); }
};
template <>
struct JsonRead<std::uint32_t> {
  static std::expected<std::uint32_t, JsonError> read(const Json& v) { return detail::read_narrow<std::uint32_t>(v, "u32"); }
};
template <>
struct JsonRead<std::uint16_t> {
  static std::expected<std::uint16_t, JsonError> read(const Json& v) { return detail::read_narrow<std::uint16_t>(v, "u16"); }
};
template <>
struct JsonRead<std::uint8_t> {
  static std::expected<std::uint8_t, JsonError> read(const Json& v) { return detail::read_narrow<std::uint8_t>(v, "u8"); }
};
template <>
struct JsonRead<double> {
  static std::expected<double, JsonError> read(const Json& v) { return read_f64(v); }
};
template <>
struct JsonRead<std::string> {
  static std::expected<std::string, JsonError> read(const Json& v) { return read_string(v); }
};
template <>
struct JsonRead<Json> {
  static std::expected<Json, JsonError> read(const Json& v) { return v; }
};
template <class T>
struct JsonRead<std::optional<T>> {
  static std::expected<std::optional<T>, JsonError> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = JsonRead<T>::read(v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>{std::move(*r)};
  }
};
template <class T>
struct JsonRead<std::vector<T>> {
  static std::expected<std::vector<T>, JsonError> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = JsonRead<T>::read(e);
      if (!r) return std::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// ---- writing ----

// Compact text ({"a":1,"b":[true,null]}), members in their order, non-ASCII kept as UTF-8,
// control characters escaped (\b \f \n \r \t, others \u00XX), invalid UTF-8 replaced by U+FFFD.
std::string dump(const Json& v);
// The same, indented by two spaces per level, "key": value, no final newline.
std::string dump_pretty(const Json& v);
// A JSON string literal of the text (quotes included), with the same escapes.
std::string quote(std::string_view text);
// The same literal appended to `out`, for writers that build one buffer.
void append_quoted(std::string& out, std::string_view text);

}  // namespace tembrel::util::json
