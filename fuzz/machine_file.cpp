// A machine file as any bytes: either a clear MachineFileError or a machine whose every fact and
// registry key can be read.
#include <cstdint>
#include <string_view>

#include "machine/simulated/simulated_machine.h"

namespace {

// Reads every value of a node into the shared buffer, ignoring the results. Each subkey taken by
// index must then exist and also be found by its name, or the run traps.
void walk(const probix::RegistryNode& node, std::string& bytes) {
  DWORD type = 0;
  for (size_t i = 0; i < node.value_count(); ++i) node.read_value(node.value_name(i), type, bytes);
  for (size_t i = 0; i < node.subkey_count(); ++i) {
    const probix::RegistryNode* child = node.subkey(i);
    if (!child || node.find_subkey(node.subkey_name(i)) == nullptr) __builtin_trap();
    walk(*child, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::shared_ptr<probix::SimulatedMachine> machine;
  try {
    // Any bytes are parsed as a machine file. MachineFileError is the accepted rejection; an
    // exception of any other type escapes and counts as a crash.
    machine = probix::SimulatedMachine::from_json(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
  } catch (const probix::MachineFileError&) {
    return 0;
  }
  std::string text;
  // Every reader is called for its effect on hostile data; the answers themselves are ignored.
  machine->computer_name(text);
  machine->user_name(text);
  machine->os_version();
  machine->processor_facts();
  machine->memory_figures();
  // The drive queries run for every letter the machine lists, whatever its type or medium.
  for (const probix::DriveEntry& drive : machine->drives()) {
    (void)machine->disk_space(drive.letter);
    probix::VolumeInformation volume;
    (void)machine->volume_information(drive.letter, volume);
    machine->drive_type(drive.letter);
  }
  machine->power_status();
  std::vector<probix::PrinterEntry> printers;
  machine->printers(printers);
  std::string bytes;
  // Either registry tree may be absent; one that is present is walked in full.
  if (auto tree = machine->dyn_data()) walk(*tree, bytes);
  if (auto tree = machine->hardware_tree()) walk(*tree, bytes);
  return 0;
}
