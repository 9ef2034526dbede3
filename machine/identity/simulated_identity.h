// The identity section of a machine file: names, version and system information.
#pragma once

#include <string>

#include "machine/machine.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedIdentity {
  std::string computer_name;
  std::string user_name;
  bool accepts_computer_name = true;
  OSVERSIONINFOA version{};
  SYSTEM_INFO system{};

  void load(const JsonField& field);
};

}  // namespace probix
