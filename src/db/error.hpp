#pragma once
#include <optional>
#include <string>

#include "platform/data_protection.hpp"

namespace tembrel::db {

// The database-access layer's error value. text() is what callers log and show.
struct Error {
  enum class Kind {
    Configuration,  // "error with configuration: {}"
    Io,             // "error communicating with database: {}"
    Database,       // "error returned from database: (code: {}) {}"
    PoolTimedOut,   // "pool timed out while waiting for an open connection"
    PoolClosed,     // "attempted to acquire a connection on a closed pool"
    ColumnDecode,   // "error occurred while decoding column {}: {}"
    InvalidData,    // "encountered unexpected or invalid data: {}"
    Migrate,        // the migration run's own texts, without a prefix
    Other,          // a text of its own (for instance "serialize settings cache: ...")
  };

  Kind kind = Kind::Other;
  int code = 0;         // SQLite's extended result code for Kind::Database
  std::string message;  // the inner text
  std::string column;   // for Kind::ColumnDecode
  // For Kind::InvalidData from a token that could not be read: where the keyring stood.
  std::optional<platform::KeyringState> keyring;

  std::string text() const;

  static Error configuration(std::string m) { return {Kind::Configuration, 0, std::move(m), {}}; }
  static Error io(std::string m) { return {Kind::Io, 0, std::move(m), {}}; }
  static Error database(int c, std::string m) { return {Kind::Database, c, std::move(m), {}}; }
  static Error pool_timed_out() { return {Kind::PoolTimedOut, 0, {}, {}}; }
  static Error pool_closed() { return {Kind::PoolClosed, 0, {}, {}}; }
  static Error column_decode(std::string col, std::string m) { return {Kind::ColumnDecode, 0, std::move(m), std::move(col)}; }
  static Error invalid_data(std::string m) { return {Kind::InvalidData, 0, std::move(m), {}}; }
  static Error invalid_data(std::string m, std::optional<platform::KeyringState> keyring) {
    return {Kind::InvalidData, 0, std::move(m), {}, keyring};
  }
  static Error migrate(std::string m) { return {Kind::Migrate, 0, std::move(m), {}}; }
  static Error other(std::string m) { return {Kind::Other, 0, std::move(m), {}}; }
};

}  // namespace tembrel::db
