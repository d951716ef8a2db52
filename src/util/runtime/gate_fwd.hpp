#pragma once
// Declares the gate for headers that only hand it on (the coroutine types stay out of them).
#include <memory>

namespace tembrel::util::runtime {

class Gate;
std::shared_ptr<Gate> make_gate(bool open = false);

}  // namespace tembrel::util::runtime
