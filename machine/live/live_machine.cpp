#include "machine/live/live_machine.h"

#include <unistd.h>

namespace probix {

// The processor count is taken once: sysconf reads sysfs for it, which would make every
// GetSystemInfo (and so every page-size read) cost microseconds.
LiveMachine::LiveMachine(std::filesystem::path root)
    : root_(std::move(root)), host_root_(root_ == "/") {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  processors_ = cpus > 0 ? static_cast<std::uint32_t>(cpus) : 1;
}

LiveMachine::~LiveMachine() = default;

std::filesystem::path LiveMachine::under_root(std::string_view absolute) const {
  if (host_root_) return std::filesystem::path(absolute);
  return root_ / std::filesystem::path(absolute).relative_path();
}

}  // namespace probix
