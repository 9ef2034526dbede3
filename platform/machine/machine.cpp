#include "machine/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "machine/live/live_machine.h"
#include "machine/simulated/simulated_machine.h"

namespace probix {

namespace {

std::mutex g_install_mutex;
std::shared_ptr<Machine> g_owner;          // keeps the current machine alive
std::atomic<Machine*> g_current{nullptr};  // read on every operation without a lock

std::shared_ptr<Machine> machine_from_environment() {
  const char* path = std::getenv("PROBIX_MACHINE");
  if (path && *path) return SimulatedMachine::from_file(path);
  return std::make_shared<LiveMachine>();
}

}  // namespace

Machine& current_machine() {
  Machine* machine = g_current.load(std::memory_order_acquire);
  if (machine) return *machine;
  std::lock_guard lock(g_install_mutex);
  if (!g_owner) {
    try {
      g_owner = machine_from_environment();
    } catch (const MachineFileError& e) {
      std::fprintf(stderr, "probix: %s\n", e.what());
      std::exit(2);
    }
    g_current.store(g_owner.get(), std::memory_order_release);
  }
  return *g_owner;
}

std::shared_ptr<Machine> install_machine(std::shared_ptr<Machine> machine) {
  std::lock_guard lock(g_install_mutex);
  std::shared_ptr<Machine> previous = std::move(g_owner);
  g_owner = std::move(machine);
  g_current.store(g_owner.get(), std::memory_order_release);
  return previous;
}

void load_machine_from_environment() {
  std::shared_ptr<Machine> machine = machine_from_environment();
  install_machine(std::move(machine));
}

}  // namespace probix
