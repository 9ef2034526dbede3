// The memory section of a machine file.
#pragma once

#include "machine/machine.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedMemory {
  MEMORYSTATUS status{};

  void load(const JsonField& field);
};

}  // namespace probix
