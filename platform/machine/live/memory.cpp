// Placeholder until this fact area is read from the live machine: every read fails.
#include "machine/live/live_machine.h"

namespace probix {

void LiveMachine::memory_status(MEMORYSTATUS& status) { DWORD length = status.dwLength; status = MEMORYSTATUS{}; status.dwLength = length; }

}  // namespace probix
