#pragma once
// A session bus of the test's own: a private bus daemon with the system's session configuration
// (its services are started on demand, as on a desktop), stopped with everything it started.
#include <string>

#include "support/temp_dir.hpp"

namespace tembrel::testing {

class SessionBus {
 public:
  // Whether the bus starts the desktop's services on demand (a keyring among them) or none.
  enum class Services { on_demand, none };
  explicit SessionBus(Services services = Services::on_demand);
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

// A stand-in Secret Service on the bus of DBUS_SESSION_BUS_ADDRESS (or `address`): its one
// collection is locked and its unlock prompt is shown but never completes. Ended by its pid.
class EndlessPromptKeyring {
 public:
  explicit EndlessPromptKeyring(const std::string& address = {});
  ~EndlessPromptKeyring();
  EndlessPromptKeyring(const EndlessPromptKeyring&) = delete;
  EndlessPromptKeyring& operator=(const EndlessPromptKeyring&) = delete;
  bool ready() const { return ready_; }
  // How many prompts were shown and dismissed so far.
  int shown() const;
  int dismissed() const;

 private:
  TempDir dir_{"tembrel-standin-keyring"};
  int pid_ = -1;
  bool ready_ = false;
};

}  // namespace tembrel::testing
