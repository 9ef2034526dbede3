/*
 * Implements the shared helpers: ScopedMachine swaps its machine in through install_machine and
 * keeps the one it displaced to put back on destruction, and temp_dir makes one mkdtemp folder per
 * process on first use.
 */
#include "test_support.h"

#include <cstdlib>
#include <unistd.h>

namespace probix::testing {

// machine_ is declared before previous_, so it is filled first and install_machine receives the
// moved-in pointer.
ScopedMachine::ScopedMachine(std::shared_ptr<Machine> machine)
    : machine_(std::move(machine)), previous_(install_machine(machine_)) {}

ScopedMachine::ScopedMachine(std::string_view json)
    : ScopedMachine(SimulatedMachine::from_json(json)) {}

ScopedMachine::~ScopedMachine() {
  install_machine(std::move(previous_));
}

std::filesystem::path test_data(const std::string& relative) {
  return std::filesystem::path(PROBIX_TEST_DATA) / relative;
}

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "probix-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the real name; failure aborts
    // the process.
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& temp_dir() {
  // Function-local static: created on the first call, removed by ~TempDir when the process exits
  // normally.
  static TempDir dir;
  return dir.path;
}

}  // namespace probix::testing
