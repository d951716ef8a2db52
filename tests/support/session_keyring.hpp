#pragma once
// The login keyring of the throw-away desktop, as the tests need to handle it: locked as after a
// login without automatic unlock, and the unlock prompts it is asked for counted on the bus.
#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tembrel::testing {

// Locks the default collection for the object's life. The desktop of the tests has no way to
// show the unlock prompt, so each prompt ends as if the member dismissed it.
struct LockedKeyring {
  std::string collection;  // empty when the keyring could not be found
  LockedKeyring();
};

// Counts the unlock prompts shown on the session bus while it lives (a bus monitor, ended by its
// pid when the object goes).
class PromptCounter {
 public:
  PromptCounter();
  ~PromptCounter();
  PromptCounter(const PromptCounter&) = delete;
  PromptCounter& operator=(const PromptCounter&) = delete;
  int count() const;

 private:
  TempDir dir_{"tembrel-prompts"};
  pid_t pid_ = -1;
};

}  // namespace tembrel::testing
