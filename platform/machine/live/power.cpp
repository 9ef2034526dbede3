// Placeholder until this fact area is read from the live machine: every read fails.
#include "machine/live/live_machine.h"

namespace probix {

bool LiveMachine::power_status(SYSTEM_POWER_STATUS&) { return false; }

}  // namespace probix
