// The live machine's drive map and the ids of its volumes, kept until the mount table changes
// (drives/volumes.cpp reads the drives through it).
//
// The map is built again when the mount watch (io/mount_watch.h) flags a change; where the watch
// is not running (its descriptors, its thread or its poll failed; a captured tree, whose
// mountinfo is a plain file) every read compares the mount table with the one the map was built
// from instead. A volume's label and serial come from a libblkid probe, once per mount, outside
// the map's lock, or from udev's records of the same probe.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "machine/drives/drive_map.h"
#include "machine/drives/volume_helper.h"
#include "machine/drives/volume_probe.h"
#include "machine/io/mount_watch.h"
#include "machine/live/live_machine.h"

namespace probix {

class LiveMachine::DriveCache {
 public:
  explicit DriveCache(LiveMachine& machine);

  // Guards the map; held for moments, never while a volume is read.
  std::mutex mutex;

  // Builds the map again when the mount table has changed; called without the mutex. The labels
  // of new mounts are probed outside the mutex, all at once, so that a read of another drive
  // never waits for them; a mount already probed keeps its label. Readers use the map they find
  // meanwhile; only the very first map is waited for.
  void refresh();

  const std::vector<LiveDrive>& drives() const { return map_.drives; }

  const LiveDrive* find(char letter) const {
    for (const LiveDrive& drive : map_.drives) {
      if (drive.entry.letter == letter) return &drive;
    }
    return nullptr;
  }

  const VolumeId& volume_of(const LiveDrive& drive) const {
    assert(&drive >= map_.drives.data() && &drive < map_.drives.data() + map_.drives.size());
    return map_.volumes[&drive - map_.drives.data()];
  }

  // Whether the drive's volume is read by a helper process (a server or a daemon answers for it).
  bool served(const LiveDrive& drive) const {
    assert(&drive >= map_.drives.data() && &drive < map_.drives.data() + map_.drives.size());
    return map_.served[&drive - map_.drives.data()];
  }

  // The helper of the volume behind a drive of the map.
  std::shared_ptr<VolumeHelper> helper_of(const LiveDrive& drive) {
    std::shared_ptr<VolumeHelper>& helper = helpers_[key_of(drive.mount)];
    if (!helper) helper = std::make_shared<VolumeHelper>();
    return helper;
  }

  // Whether a thread flags every change of the mount table (else each read compares it).
  bool watching() const { return watch_.watching(); }

 private:
  struct Map {
    std::vector<LiveDrive> drives;
    std::vector<VolumeId> volumes;  // parallel to drives
    std::vector<bool> served;       // parallel to drives
  };
  // A mount is probed once: its ID is new at every mount.
  using MountKey = std::tuple<unsigned, unsigned, unsigned>;
  static MountKey mount_key(const MountEntry& mount) {
    return {mount.id, mount.major, mount.minor};
  }

  // With the mutex held: whether the table differs from the last one read, which table_ then
  // holds.
  bool table_changed(const std::unique_lock<std::mutex>& lock);

  // Without the mutex.
  Map build(const std::string& table);

  // The label and serial of each drive of `unknown`. Only the running host's own devices are
  // probed, each device once and all of them at once, each within the volume deadline; a
  // captured tree carries udev's records, which also answer for a device whose probe does not
  // end in time.
  void identify(Map& map, const std::vector<size_t>& unknown);

  VolumeId udev_volume(const MountEntry& mount) const;

  // With the mutex held. The labels are kept for the mounts of the map. A helper or worker whose
  // volume left the map is kept while it is stuck, so that a volume that comes back finds it and
  // starts no second one; an idle worker ends.
  void install(Map map, const std::unique_lock<std::mutex>& lock);

  LiveMachine& machine_;
  MountWatch watch_;  // its first change builds the map
  std::optional<std::vector<DriveAssignment>> override_;
  std::atomic<bool> built_{false};  // a map has been installed
  std::condition_variable first_map_;
  std::string table_;             // the mount table last read
  std::string fresh_table_;       // the table read now, when compared
  std::uint64_t generation_ = 0;  // of table_: a map built from an older table is dropped
  Map map_;
  std::map<MountKey, VolumeId> known_ids_;
  std::map<VolumeKey, std::shared_ptr<VolumeHelper>> helpers_;
  std::map<VolumeKey, std::shared_ptr<ProbeWorker>> probe_workers_;
};

}  // namespace probix
