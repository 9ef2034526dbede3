// The memory section of a machine file.
#pragma once

#include "machine/memory/memory_figures.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedMemory {
  MemoryFigures figures;

  void load(const JsonField& field);
};

}  // namespace probix
