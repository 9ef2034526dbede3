// Helpers shared by the tests: a simulated machine installed for one scope, and paths of fixtures.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/simulated/simulated_machine.h"

namespace probix::testing {

// Installs a machine for the lifetime of this object and restores the previous one after.
class ScopedMachine {
 public:
  explicit ScopedMachine(std::shared_ptr<Machine> machine);
  // A simulated machine from JSON text.
  explicit ScopedMachine(std::string_view json);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  Machine& machine() { return *machine_; }
  // The installed machine as a simulated one (null when it is not).
  SimulatedMachine* simulated() { return dynamic_cast<SimulatedMachine*>(machine_.get()); }

 private:
  std::shared_ptr<Machine> machine_;
  std::shared_ptr<Machine> previous_;
};

// tests/<relative>, for machine files and captured host trees.
std::filesystem::path test_data(const std::string& relative);

// A folder of this test process's own, removed when the process ends. Each test process also gets
// its own registry file there (PROBIX_REGISTRY), so no test touches the user's registry.
const std::filesystem::path& temp_dir();

}  // namespace probix::testing
