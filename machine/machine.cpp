#include "machine/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "machine/fault_injection.h"
#include "machine/live/live_machine.h"
#include "machine/simulated/simulated_machine.h"

namespace probix {

namespace {

std::mutex g_install_mutex;
std::shared_ptr<Machine> g_owner;          // keeps the current machine alive
std::atomic<Machine*> g_current{nullptr};  // read on every operation without a lock
// The current machine's failure switches; stored before g_current, so that a reader that sees a
// machine sees its switches.
std::atomic<const FaultInjection*> g_faults{nullptr};

// Makes the machine g_owner holds current.
void publish_owner() {
  g_faults.store(dynamic_cast<const FaultInjection*>(g_owner.get()), std::memory_order_release);
  g_current.store(g_owner.get(), std::memory_order_release);
}

std::shared_ptr<Machine> machine_from_environment() {
  const char* path = std::getenv("PROBIX_MACHINE");
  if (path && *path) return SimulatedMachine::from_file(path);
  return std::make_shared<LiveMachine>();
}

// The machine of a process whose machine file cannot be used: every fact read fails, so that a
// caller sees failed calls rather than facts of a machine it did not ask for, and every failure
// switch is on.
class UnusableMachine final : public Machine, public FaultInjection {
 public:
  bool computer_name(std::string&) override { return false; }
  bool user_name(std::string&) override { return false; }
  bool set_computer_name(std::string_view) override { return false; }
  std::optional<OsVersion> os_version() override { return std::nullopt; }
  ProcessorFacts processor_facts() override { return {}; }
  MemoryFigures memory_figures() override { return {}; }
  std::shared_ptr<const RegistryNode> dyn_data() override { return nullptr; }
  std::shared_ptr<const RegistryNode> hardware_tree() override { return nullptr; }
  std::vector<DriveEntry> drives() override { return {}; }
  Outcome<DiskSpace> disk_space(char) override { return Failure::kNotReady; }
  UINT drive_type(char) override { return DRIVE_NO_ROOT_DIR; }
  Outcome<> volume_information(char, VolumeInformation&) override { return Failure::kNotReady; }
  char current_drive() override { return 0; }
  bool set_current_drive(char) override { return false; }
  std::optional<PowerStatus> power_status() override { return std::nullopt; }
  bool request_power_action(PowerAction) override { return false; }
  bool printers(std::vector<PrinterEntry>&) override { return false; }
  bool fails(std::string_view) const override { return true; }
};

std::string g_machine_error;  // guarded by g_install_mutex

}  // namespace

Machine& current_machine() {
  Machine* machine = g_current.load(std::memory_order_acquire);
  if (machine) return *machine;
  std::lock_guard lock(g_install_mutex);
  if (!g_owner) {
    // A fact read never ends its caller's process: the reason is told once, and every read
    // of this process then fails.
    try {
      g_owner = machine_from_environment();
    } catch (const std::exception& e) {
      g_machine_error = e.what();
    }
    if (!g_owner) {
      std::fprintf(stderr, "probix: %s\n", g_machine_error.c_str());
      g_owner = std::make_shared<UnusableMachine>();
    }
    publish_owner();
  }
  return *g_owner;
}

const FaultInjection* machine_faults() {
  current_machine();  // the process's machine, made current on first use
  return g_faults.load(std::memory_order_acquire);
}

std::string machine_error() {
  std::lock_guard lock(g_install_mutex);
  return g_machine_error;
}

std::shared_ptr<Machine> install_machine(std::shared_ptr<Machine> machine) {
  std::lock_guard lock(g_install_mutex);
  g_machine_error.clear();
  std::shared_ptr<Machine> previous = std::move(g_owner);
  g_owner = std::move(machine);
  publish_owner();
  return previous;
}

void load_machine_from_environment() {
  std::shared_ptr<Machine> machine = machine_from_environment();
  install_machine(std::move(machine));
}

}  // namespace probix
