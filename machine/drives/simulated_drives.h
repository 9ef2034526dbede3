// The drives and current_drive sections of a machine file, and the current drive they start.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "machine/machine.h"
#include "machine/simulated/json_field.h"

namespace probix {

class SimulatedDrives {
 public:
  struct Drive {
    DriveEntry entry;
    bool has_medium = true;
    DiskSpace space;
    VolumeInformation volume;
  };

  // The drives and current_drive fields, where the file has them.
  void load(const std::optional<JsonField>& drives, const std::optional<JsonField>& current);

  std::vector<DriveEntry> entries() const;
  // The drive of `letter` when it has a medium; null otherwise.
  const Drive* with_medium(char letter) const;
  UINT type(char letter) const;
  char current() const;
  // The drive's "mount" folder, where it has one, becomes the process's current directory too.
  bool make_current(char letter);

 private:
  void load_drive(const JsonField& item);
  const Drive* find(char letter) const;

  std::vector<Drive> drives_;
  mutable std::mutex current_mutex_;
  char current_ = 0;
};

}  // namespace probix
