/*
 * Keeps the live machine's drive map current. refresh asks table_changed whether the mount table
 * moved, then builds a new map outside the mutex. build reuses volume ids already known and passes
 * the rest to identify, which runs libblkid probes all at once under one deadline and falls back
 * to udev's records. install swaps the map in under the mutex and prunes the helpers and workers.
 * A generation counter drops maps of stale tables, and a condition variable makes callers wait
 * only for the very first map.
 */
#include "machine/drives/drive_cache.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "machine/io/kernel_file.h"

namespace probix {

LiveMachine::DriveCache::DriveCache(LiveMachine& machine)
    : machine_(machine), watch_(machine.host_root_) {
  // An override is parsed only when PROBIX_DRIVES is set and non-empty.
  if (const char* text = std::getenv("PROBIX_DRIVES"); text && *text) {
    override_ = parse_drive_override(text);
  }
}

void LiveMachine::DriveCache::refresh() {
  // This check takes no lock: with the watch running and a map installed, an unflagged table
  // leaves the current map standing. The acquire load pairs with the release store in install.
  if (watch_.watching() && built_.load(std::memory_order_acquire) && !watch_.changed()) {
    return;
  }
  std::uint64_t generation;
  std::string table;
  {
    std::unique_lock lock(mutex);
    if (!table_changed(lock)) {
      // Another thread may still be building the first map; wait for it rather than return with
      // none.
      first_map_.wait(lock, [&] { return built_.load(std::memory_order_relaxed); });
      return;
    }
    generation = ++generation_;
    // The generation and a copy of the table are taken under the lock, so build can run without
    // it.
    table = table_;
  }
  Map map = build(table);
  std::unique_lock lock(mutex);
  // A map of an older table is dropped: the reader of the newer one installs its own.
  if (generation == generation_) install(std::move(map), lock);
  // This wait also covers a map dropped here before any map was installed.
  first_map_.wait(lock, [&] { return built_.load(std::memory_order_relaxed); });
}

bool LiveMachine::DriveCache::table_changed(const std::unique_lock<std::mutex>& lock) {
  assert(lock.owns_lock() && lock.mutex() == &mutex);
  (void)lock;
  if (watch_.watching()) {
    // take_change consumes the flag, so one change causes one rebuild.
    if (!watch_.take_change()) return false;
    read_file(machine_.under_root("/proc/self/mountinfo"), table_);
    return true;
  }
  // Nothing flags a change: compare the table itself.
  read_file(machine_.under_root("/proc/self/mountinfo"), fresh_table_);
  // A change flagged by the watch counts even if the text compares equal, and the comparison is
  // then skipped.
  if (watch_.take_change() || fresh_table_ != table_) {
    table_.swap(fresh_table_);
    return true;
  }
  return false;
}

LiveMachine::DriveCache::Map LiveMachine::DriveCache::build(const std::string& table) {
  Map map;
  map.drives = build_drive_map(machine_.root(), parse_mountinfo(table), override_);
  map.volumes.assign(map.drives.size(), VolumeId{});
  map.served.assign(map.drives.size(), false);
  std::vector<size_t> unknown;
  {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < map.drives.size(); ++i) {
      const LiveDrive& drive = map.drives[i];
      map.served[i] = served_from_outside(drive.mount);
      // Drives with no mount point and remote drives get no volume id.
      if (drive.entry.mount_point.empty() || drive.entry.type == DRIVE_REMOTE) continue;
      auto known = known_ids_.find(mount_key(drive.mount));
      // Recorded ids are reused only on the running host's own root; otherwise every local mounted
      // drive is identified again.
      if (machine_.host_root_ && known != known_ids_.end()) {
        map.volumes[i] = known->second;
      } else {
        unknown.push_back(i);
      }
    }
  }
  identify(map, unknown);
  for (size_t i = 0; i < map.drives.size(); ++i) {
    LiveDrive& drive = map.drives[i];
    // fuseblk names no file system; the probe does (ntfs-3g, exfat-fuse).
    if (drive.mount.fs_type == "fuseblk" && !map.volumes[i].type.empty()) {
      drive.mount.fs_type = map.volumes[i].type;
    }
    drive.entry.label = map.volumes[i].label;
  }
  return map;
}

void LiveMachine::DriveCache::identify(Map& map, const std::vector<size_t>& unknown) {
  std::vector<VolumeProbe> probes;
  std::vector<std::shared_ptr<ProbeWorker>> workers;
  // SIZE_MAX marks a drive with no probe.
  std::vector<size_t> probe_of(map.drives.size(), SIZE_MAX);
  for (size_t i : unknown) {
    const MountEntry& mount = map.drives[i].mount;
    // Skipped when the tree is not the host's, or when the mount has no block device (major 0 and
    // a source outside /dev/).
    if (!machine_.host_root_ || (mount.major == 0 && !mount.source.starts_with("/dev/"))) {
      continue;
    }
    std::string node = device_node(mount);
    if (node.empty()) continue;
    // Two mounts of the same device node share one probe.
    auto same = std::find_if(probes.begin(), probes.end(),
                             [&](const VolumeProbe& probe) { return probe.node == node; });
    probe_of[i] = static_cast<size_t>(same - probes.begin());
    if (same != probes.end()) continue;
    probes.emplace_back().node = std::move(node);
    std::lock_guard lock(mutex);
    // Workers are keyed by volume, so a stuck worker is found again instead of a second one being
    // started.
    std::shared_ptr<ProbeWorker>& worker = probe_workers_[key_of(mount)];
    if (!worker) worker = std::make_shared<ProbeWorker>();
    workers.push_back(worker);
  }
  const auto deadline = ProbeWorker::Clock::now() + kVolumeDeadline;
  std::vector<bool> answered(probes.size(), false);
  // Every probe is handed over before any is collected, so they run at once against the same
  // deadline.
  for (size_t p = 0; p < probes.size(); ++p) {
    answered[p] = workers[p]->hand_over(probes[p], deadline) == Bounded::kDone;
  }
  for (size_t p = 0; p < probes.size(); ++p) {
    if (answered[p]) answered[p] = workers[p]->take_back(probes[p], deadline) == Bounded::kDone;
  }
  for (size_t i : unknown) {
    const size_t p = probe_of[i];
    if (p != SIZE_MAX && answered[p] && probes[p].ok) {
      map.volumes[i] = probes[p].id;
    } else if (map.drives[i].mount.major != 0 || map.drives[i].mount.source.starts_with("/dev/")) {
      map.volumes[i] = udev_volume(map.drives[i].mount);
    }
  }
}

VolumeId LiveMachine::DriveCache::udev_volume(const MountEntry& mount) const {
  std::string record;
  // udev names a block device's record "b<major>:<minor>".
  read_file(machine_.under_root("/run/udev/data/b" + std::to_string(mount.major) + ":" +
                                std::to_string(mount.minor)),
            record);
  UdevVolume udev = parse_udev_record(record);
  return {std::move(udev.label), std::move(udev.uuid), std::move(udev.type),
          std::move(udev.version)};
}

void LiveMachine::DriveCache::install(Map map, const std::unique_lock<std::mutex>& lock) {
  assert(lock.owns_lock() && lock.mutex() == &mutex);
  assert(map.volumes.size() == map.drives.size() && map.served.size() == map.drives.size());
  (void)lock;
  map_ = std::move(map);
  // The new tables are rebuilt from the current drives, so entries of mounts that left the map are
  // dropped.
  std::map<MountKey, VolumeId> ids;
  std::map<VolumeKey, std::shared_ptr<VolumeHelper>> helpers;
  std::map<VolumeKey, std::shared_ptr<ProbeWorker>> workers;
  for (size_t i = 0; i < map_.drives.size(); ++i) {
    const MountEntry& mount = map_.drives[i].mount;
    ids.emplace(mount_key(mount), map_.volumes[i]);
    if (auto found = helpers_.find(key_of(mount)); found != helpers_.end()) {
      helpers.insert(*found);
    }
    if (auto found = probe_workers_.find(key_of(mount)); found != probe_workers_.end()) {
      workers.insert(*found);
    }
  }
  for (auto& [key, helper] : helpers_) {
    // emplace leaves entries already copied as they are, and only adds stuck helpers of volumes
    // that are gone.
    if (helper->stuck()) helpers.emplace(key, helper);
  }
  for (auto& [key, worker] : probe_workers_) {
    if (worker->stuck()) workers.emplace(key, worker);
  }
  known_ids_.swap(ids);
  helpers_.swap(helpers);
  probe_workers_.swap(workers);
  // The release store publishes map_ to the unlocked check at the start of refresh.
  built_.store(true, std::memory_order_release);
  first_map_.notify_all();
}

}  // namespace probix
