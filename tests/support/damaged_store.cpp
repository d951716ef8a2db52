#include "support/damaged_store.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <fstream>

namespace tembrel::testing {

bool damage_table(const std::filesystem::path& file, const std::string& table) {
  std::int64_t root = 0;
  std::int64_t page_size = 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        root = sqlite3_column_int64(st, 0);
        page_size = sqlite3_column_int64(st, 1);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (root < 1 || page_size < 512) return false;
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((root - 1) * page_size);
  const std::string garbage(static_cast<std::size_t>(page_size), '\x5a');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return static_cast<bool>(f);
}

}  // namespace tembrel::testing
