// Placeholder until this fact area is read from the live machine: every read fails.
#include "machine/live/live_machine.h"

namespace probix {

std::vector<DriveEntry> LiveMachine::drives() { return {}; }
bool LiveMachine::disk_space(char, DiskSpace&) { return false; }
UINT LiveMachine::drive_type(char) { return DRIVE_NO_ROOT_DIR; }
bool LiveMachine::volume_information(char, VolumeInformation&) { return false; }

}  // namespace probix
