#pragma once
// A session bus of the test's own: a private bus daemon with the system's session configuration
// (its services are started on demand, as on a desktop), stopped with everything it started.
#include <string>

#include "support/temp_dir.hpp"

namespace tembrel::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Its address, as DBUS_SESSION_BUS_ADDRESS takes it.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  int pid_ = -1;
  std::string address_;
};

}  // namespace tembrel::testing
