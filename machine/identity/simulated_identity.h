// The identity section of a machine file: names, version and system information.
#pragma once

#include <string>

#include "machine/identity/system_facts.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedIdentity {
  std::string computer_name;
  std::string user_name;
  bool accepts_computer_name = true;
  OsVersion version;
  ProcessorFacts processor;

  void load(const JsonField& field);
};

}  // namespace probix
