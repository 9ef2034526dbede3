// The printers section of a machine file.
#pragma once

#include <vector>

#include "machine/machine.h"
#include "machine/simulated/json_field.h"

namespace probix {

struct SimulatedPrinters {
  std::vector<PrinterEntry> printers;

  void load(const JsonField& field);
};

}  // namespace probix
