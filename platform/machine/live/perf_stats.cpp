// Placeholder until this fact area is read from the live machine: every read fails.
#include "machine/live/live_machine.h"

namespace probix {

std::shared_ptr<const RegistryNode> LiveMachine::dyn_data() { return nullptr; }

}  // namespace probix
