#include "support/machine_load.hpp"

#include <fstream>
#include <thread>

namespace tembrel::testing {

std::optional<double> load_per_core() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  if (!(in >> one_minute)) return std::nullopt;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return one_minute / cores;
}

bool has_a_core_to_spare() {
  const auto l = load_per_core();
  return l && *l < 1.0;
}

}  // namespace tembrel::testing
