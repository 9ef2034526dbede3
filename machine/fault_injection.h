// Failure switches for the platform's operations that have no fact of the machine behind them
// (GlobalAlloc, GlobalLock). They belong to simulated machines (a machine file's "fail" list) and
// to the machine of a process whose machine file cannot be used; the live machine has none, so
// its operations ask a pointer that is null there and never consult a switch.
#pragma once

#include <string_view>

#include "windows.h"

namespace probix {

class FaultInjection {
 public:
  virtual ~FaultInjection() = default;
  // True makes the named operation fail.
  virtual bool fails(std::string_view operation) const = 0;
};

// The failure switches of the current machine: the machine itself when it implements
// FaultInjection, looked up once when it becomes current; null otherwise (the live machine).
PROBIX_API const FaultInjection* machine_faults();

}  // namespace probix
