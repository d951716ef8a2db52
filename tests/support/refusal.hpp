#pragma once
// A store table that refuses one kind of statement until the guard goes, as a full disk or a
// refused write would: a trigger BEFORE the statement that aborts it with the given message.
#include <string>

#include "db/pool.hpp"

namespace tembrel::testing {

class Refusal {
 public:
  struct Of {
    std::string table;
    std::string statement = "INSERT";  // "UPDATE", "UPDATE OF synced", "DELETE"
    std::string when;                  // a condition on NEW or OLD; empty: every row
    std::string message = "refused by the test";
  };
  // Throws when the store does not take the trigger.
  Refusal(db::Pool& pool, const Of& what);
  ~Refusal() { lift(); }
  Refusal(Refusal&& other) noexcept;
  Refusal& operator=(Refusal&&) = delete;
  Refusal(const Refusal&) = delete;

  // The table takes the statement again (before the guard goes).
  void lift();

 private:
  db::Pool* pool_;
  std::string name_;
};

}  // namespace tembrel::testing
