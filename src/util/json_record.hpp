#pragma once
// Reading a record's members straight into its fields. The first fault is kept and every later
// read is skipped, so a record's reader is a plain list of its members:
//
//   RemoteUser u;
//   RecordReader r(value, "struct RemoteUser");
//   r.required("id", u.id).optional("name", u.name).or_default("role", u.role);
//   return r.finish(std::move(u));
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace tembrel::util::json {

class RecordReader {
 public:
  // Not an object: "invalid type: ..., expected <expected>".
  RecordReader(const Json& value, std::string_view expected) : opened_(ObjectReader::open(value, expected)) {}
  // A reader opened another way (ObjectReader::open_record for records that also come as arrays).
  explicit RecordReader(std::expected<ObjectReader, JsonError> opened) : opened_(std::move(opened)) {}

  // Absent: "missing field `key`"; null is an invalid type unless T is an optional.
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    if (ok()) keep(opened_->template required<T>(key), out);
    return *this;
  }
  // Absent or null: nothing.
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    if (ok()) keep(opened_->template optional<T>(key), out);
    return *this;
  }
  // Absent: nothing; null is an invalid type.
  template <class T>
  RecordReader& optional_non_null(std::string_view key, std::optional<T>& out) {
    if (ok()) keep(opened_->template optional_non_null<T>(key), out);
    return *this;
  }
  // Absent: the field keeps the value it has (the record's default); present, null included,
  // it must read as T.
  template <class T>
  RecordReader& or_default(std::string_view key, T& out) {
    if (ok()) keep(opened_->template or_default<T>(key, out), out);
    return *this;
  }
  // As or_default(), reading the member with f(const Json&) -> std::expected<T, JsonError>.
  template <class T, class F>
  RecordReader& or_default_with(std::string_view key, F&& f, T& out) {
    if (!ok()) return *this;
    if (const Json* v = opened_->find(key)) keep(f(*v), out);
    return *this;
  }

  // A value read some other way (a member that may come under either of two names): into
  // `out`, or its fault kept.
  template <class V, class T>
  RecordReader& take(std::expected<V, JsonError> read, T& out) {
    if (ok()) keep(std::move(read), out);
    return *this;
  }

  // The member's value (any type, null included), or nullptr when absent or after a fault.
  const Json* find(std::string_view key) const { return ok() ? opened_->find(key) : nullptr; }
  // Marks the record unreadable, unless it already is.
  void fail(JsonError e) {
    if (ok()) opened_ = std::unexpected(std::move(e));
  }

  bool ok() const { return opened_.has_value(); }
  const JsonError& error() const { return opened_.error(); }

  // The record, or the first fault.
  template <class T>
  std::expected<T, JsonError> finish(T record) {
    if (!ok()) return std::unexpected(std::move(opened_).error());
    return record;
  }

 private:
  template <class V, class T>
  void keep(std::expected<V, JsonError> r, T& out) {
    if (r) out = std::move(*r);
    else opened_ = std::unexpected(std::move(r).error());
  }

  std::expected<ObjectReader, JsonError> opened_;
};

}  // namespace tembrel::util::json
