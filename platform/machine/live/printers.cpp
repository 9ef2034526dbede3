// Placeholder until this fact area is read from the live machine: every read fails.
#include "machine/live/live_machine.h"

namespace probix {

bool LiveMachine::printers(std::vector<PrinterEntry>&) { return false; }

}  // namespace probix
