#pragma once
// How busy the machine is, for tests whose wall-clock bound holds only on a machine that has a core
// to spare: they print what they measured and judge it only then.
#include <optional>

namespace tembrel::testing {

// The one-minute load average per core; none when it cannot be read.
std::optional<double> load_per_core();

// Whether a wall-clock bound can be judged: the machine has a core to spare (its one-minute load
// average below its core count).
bool has_a_core_to_spare();

}  // namespace tembrel::testing
