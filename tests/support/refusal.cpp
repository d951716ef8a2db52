#include "support/refusal.hpp"

#include <atomic>
#include <stdexcept>

namespace tembrel::testing {
namespace {

std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Refusal::Refusal(db::Pool& pool, const Of& what) : pool_(&pool) {
  static std::atomic<int> next{0};
  name_ = "test_refusal_" + std::to_string(next++);
  const std::string sql = "CREATE TRIGGER " + name_ + " BEFORE " + what.statement + " ON " + what.table +
                          (what.when.empty() ? std::string() : " WHEN " + what.when) +
                          " BEGIN SELECT RAISE(ABORT, " + sql_text(what.message) + "); END";
  if (auto r = pool.execute(sql); !r) throw std::runtime_error(sql + ": " + r.error().text());
}

Refusal::Refusal(Refusal&& other) noexcept : pool_(other.pool_), name_(std::move(other.name_)) { other.name_.clear(); }

void Refusal::lift() {
  if (name_.empty()) return;
  (void)pool_->execute("DROP TRIGGER IF EXISTS " + name_);
  name_.clear();
}

}  // namespace tembrel::testing
