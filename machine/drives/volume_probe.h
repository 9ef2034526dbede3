// What identifies a volume (label, UUID, file system) and how it is probed: libblkid reads a
// block device through the kernel, never through a daemon (also for fuseblk); the probe runs on
// the volume's worker thread within the volume deadline (io/deadline_worker.h).
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "machine/drives/drive_map.h"
#include "machine/io/deadline_worker.h"

namespace probix {

// A healthy volume answers statvfs in microseconds, a network one in milliseconds; one that has
// not answered in a second is gone or overloaded, and a person picking the drive sees the failure
// in a second rather than a frozen window.
inline constexpr std::chrono::seconds kVolumeDeadline{1};

struct VolumeId {
  std::string label;
  std::string uuid;
  std::string type;     // libblkid's TYPE ("vfat", "ntfs"), empty when unknown
  std::string version;  // libblkid's VERSION ("FAT32")
};

// The device node of a mount: its source when that is the node of the same device number.
std::string device_node(const MountEntry& mount);

// A libblkid probe of a device node, run by the volume's worker thread.
struct VolumeProbe {
  std::string node;
  bool ok = false;
  VolumeId id;

  void run();
};

using ProbeWorker = DeadlineWorker<VolumeProbe>;

// File systems whose answers come from a server or a daemon, which may stop answering.
bool served_from_outside(const MountEntry& mount);

// A volume is its device number: every drive and every mount of it shares its helper and worker.
using VolumeKey = std::pair<unsigned, unsigned>;

inline VolumeKey key_of(const MountEntry& mount) {
  return {mount.major, mount.minor};
}

}  // namespace probix
