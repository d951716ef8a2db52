#include "db/error.hpp"

#include <fmt/format.h>

namespace tembrel::db {

std::string Error::text() const {
  switch (kind) {
    case Kind::Configuration:
      return "error with configuration: " + message;
    case Kind::Io:
      return "error communicating with database: " + message;
    case Kind::Database:
      return fmt::format("error returned from database: (code: {}) {}", code, message);
    case Kind::PoolTimedOut:
      return "pool timed out while waiting for an open connection";
    case Kind::PoolClosed:
      return "attempted to acquire a connection on a closed pool";
    case Kind::ColumnDecode:
      return fmt::format("error occurred while decoding column \"{}\": {}", column, message);
    case Kind::InvalidData:
      return "encountered unexpected or invalid data: " + message;
    case Kind::Migrate:
    case Kind::Other:
      return message;
  }
  return message;
}

}  // namespace tembrel::db
