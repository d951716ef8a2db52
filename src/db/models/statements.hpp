#pragma once
// The SQL of the models of the tables that grow with the member's work, each by the name of the
// constant (or function) that holds it, so that the store's tests can look at every statement's plan.
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::db::models {

struct NamedStatement {
  std::string_view name;
  std::string sql;
};

#define TEMBREL_NAMED_SQL(constant) ::tembrel::db::models::NamedStatement{#constant, std::string(constant)}

// One list per model file, named after it.
std::vector<NamedStatement> time_slot_statements();
std::vector<NamedStatement> time_slot_sync_statements();
std::vector<NamedStatement> time_slot_upkeep_statements();
std::vector<NamedStatement> app_usage_statements();
std::vector<NamedStatement> screenshot_statements();
std::vector<NamedStatement> idle_period_statements();
std::vector<NamedStatement> note_statements();
std::vector<NamedStatement> client_id_statements();

}  // namespace tembrel::db::models
