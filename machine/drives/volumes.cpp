// The live machine's drives: the drive map from the mount table (drive_map.cpp), space and
// maximum name length from statvfs, labels and serials from libblkid.
//
// The map and the volume ids are kept until the mount table changes: the kernel flags
// /proc/self/mountinfo with POLLPRI after every mount and unmount (proc(5)). A thread waits for
// that flag, so that a read pays one atomic load for it rather than a system call (which would
// cost as much as the statvfs behind a space read). Where that watcher is not running (its
// descriptors, its thread or its poll failed; a captured tree, whose mountinfo is a plain file)
// every read compares the mount table with the one the map was built from instead.
// Everything else is asked afresh at every call.
//
// A volume served by a server or a daemon can block a read without end (a network server gone, a
// FUSE daemon that stopped answering), and a thread blocked there holds its whole process at
// exit. So its statvfs runs in a helper process within kVolumeDeadline (volume_helper.h), which
// can be left behind. A volume that missed it is stuck: its reads fail at once until the
// abandoned helper's read returns. The kernel answers a local file system's statvfs from memory,
// in-process. A libblkid probe reads a block device through the kernel, never through a daemon
// (also for fuseblk): it runs on the volume's worker thread within the same deadline
// (services/deadline_worker.h), once per mount, outside the map's lock.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "machine/drives/drive_map.h"
#include "machine/drives/volume_helper.h"
#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"
#include "machine/io/deadline_worker.h"
#include "machine/io/lazy_libraries.h"
#include "machine/drives/mount_point.h"

namespace probix {

namespace {

// A healthy volume answers statvfs in microseconds, a network one in milliseconds; one that has
// not answered in a second is gone or overloaded, and a person picking the drive sees the failure
// in a second rather than a frozen window.
constexpr std::chrono::seconds kVolumeDeadline{1};

struct VolumeId {
  std::string label;
  std::string uuid;
  std::string type;     // libblkid's TYPE ("vfat", "ntfs"), empty when unknown
  std::string version;  // libblkid's VERSION ("FAT32")
};

std::string blkid_value(const lazy::Blkid& lib, blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (lib.blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || !value) return {};
  return value;
}

// Probes the superblock with libblkid. Reading the device needs the disk group or root; where
// that is refused (or libblkid is missing), udev's record of the same probe (made by libblkid for
// udev) answers instead.
bool probe_device(const std::string& device, VolumeId& id) {
  const lazy::Blkid* lib = lazy::blkid();
  if (!lib) return false;
  blkid_probe probe = lib->blkid_new_probe_from_filename(device.c_str());
  if (!probe) return false;
  lib->blkid_probe_enable_superblocks(probe, 1);
  lib->blkid_probe_set_superblocks_flags(
      probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  bool found = lib->blkid_do_safeprobe(probe) == 0;
  if (found) {
    id.label = blkid_value(*lib, probe, "LABEL");
    id.uuid = blkid_value(*lib, probe, "UUID");
    id.type = blkid_value(*lib, probe, "TYPE");
    id.version = blkid_value(*lib, probe, "VERSION");
  }
  lib->blkid_free_probe(probe);
  return found;
}

// The device node of a mount: its source when that is the node of the same device number.
std::string device_node(const MountEntry& mount) {
  struct stat st;
  if (mount.source.starts_with("/dev/") && stat(mount.source.c_str(), &st) == 0 &&
      S_ISBLK(st.st_mode)) {
    if (mount.major == 0 || st.st_rdev == makedev(mount.major, mount.minor)) return mount.source;
  }
  std::string node =
      "/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
  if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return node;
  return {};
}

// A libblkid probe of a device node, run by the volume's worker thread.
struct VolumeProbe {
  std::string node;
  bool ok = false;
  VolumeId id;

  void run() {
    id = VolumeId{};
    ok = probe_device(node, id);
  }
};

using ProbeWorker = DeadlineWorker<VolumeProbe>;

// File systems whose answers come from a server or a daemon, which may stop answering.
bool served_from_outside(const MountEntry& mount) {
  std::string_view type = mount.fs_type;
  return is_network_file_system(type) || type == "fuse" || type == "fuseblk" ||
         type.starts_with("fuse.") || type == "9p" || type == "virtiofs" || type == "autofs";
}

// A volume is its device number: every drive and every mount of it shares its helper and worker.
using VolumeKey = std::pair<unsigned, unsigned>;

VolumeKey key_of(const MountEntry& mount) {
  return {mount.major, mount.minor};
}

// The outcome of this thread's last failed drive read (Machine::drive_error).
thread_local DWORD t_drive_error = ERROR_NOT_READY;

}  // namespace

class LiveMachine::DriveCache {
 public:
  explicit DriveCache(LiveMachine& machine) : machine_(machine) {
    if (const char* text = std::getenv("PROBIX_DRIVES"); text && *text) {
      override_ = parse_drive_override(text);
    }
    // A captured tree's mountinfo is a plain file and cannot be waited on.
    if (machine_.host_root_) start_watcher();
  }
  ~DriveCache() {
    if (watcher_.joinable()) {
      std::uint64_t one = 1;
      while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      watcher_.join();
    }
    close_descriptors();
  }

  // Guards the map; held for moments, never while a volume is read.
  std::mutex mutex;

  // Builds the map again when the mount table has changed; called without the mutex. The labels
  // of new mounts are probed outside the mutex, all at once, so that a read of another drive
  // never waits for them; a mount already probed keeps its label. Readers use the map they find
  // meanwhile; only the very first map is waited for.
  void refresh() {
    if (watching_.load(std::memory_order_acquire) && built_.load(std::memory_order_acquire) &&
        !changed_.load(std::memory_order_acquire)) {
      return;
    }
    std::uint64_t generation;
    std::string table;
    {
      std::unique_lock lock(mutex);
      if (!table_changed()) {
        first_map_.wait(lock, [&] { return built_.load(std::memory_order_relaxed); });
        return;
      }
      generation = ++generation_;
      table = table_;
    }
    Map map = build(table);
    std::unique_lock lock(mutex);
    // A map of an older table is dropped: the reader of the newer one installs its own.
    if (generation == generation_) install(std::move(map));
    first_map_.wait(lock, [&] { return built_.load(std::memory_order_relaxed); });
  }

  const std::vector<LiveDrive>& drives() const { return map_.drives; }

  const LiveDrive* find(char letter) const {
    for (const LiveDrive& drive : map_.drives) {
      if (drive.entry.letter == letter) return &drive;
    }
    return nullptr;
  }

  const VolumeId& volume_of(const LiveDrive& drive) const {
    return map_.volumes[&drive - map_.drives.data()];
  }

  // Whether the drive's volume is read by a helper process (a server or a daemon answers for it).
  bool served(const LiveDrive& drive) const { return map_.served[&drive - map_.drives.data()]; }

  // The helper of the volume behind a drive of the map.
  std::shared_ptr<VolumeHelper> helper_of(const LiveDrive& drive) {
    std::shared_ptr<VolumeHelper>& helper = helpers_[key_of(drive.mount)];
    if (!helper) helper = std::make_shared<VolumeHelper>();
    return helper;
  }

  // Whether a thread flags every change of the mount table (else each read compares it).
  bool watching() const { return watching_.load(std::memory_order_acquire); }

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

  // Without its descriptors or its thread (EMFILE, EAGAIN) the watcher does not run, and reads
  // compare the table instead; nothing of it is left open and no exception leaves a read.
  void start_watcher() {
    mountinfo_fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (mountinfo_fd_ >= 0 && wake_fd_ >= 0) {
      watching_.store(true, std::memory_order_release);
      try {
        watcher_ = std::thread([this] { watch(); });
      } catch (const std::system_error&) {
        watching_.store(false, std::memory_order_release);
      }
    }
    if (!watcher_.joinable()) close_descriptors();
  }

  void close_descriptors() {
    if (wake_fd_ >= 0) close(wake_fd_);
    if (mountinfo_fd_ >= 0) close(mountinfo_fd_);
    wake_fd_ = mountinfo_fd_ = -1;
  }

  // Runs on the watcher thread until the cache goes. If waiting fails, reads fall back to
  // comparing the table.
  void watch() {
    struct pollfd fds[2] = {{mountinfo_fd_, POLLPRI, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) return;
      if ((fds[0].revents | fds[1].revents) & POLLNVAL) break;
      if (fds[0].revents & (POLLPRI | POLLERR)) changed_.store(true, std::memory_order_release);
    }
    watching_.store(false, std::memory_order_release);
  }

  // With the mutex held: whether the table differs from the last one read, which table_ then
  // holds.
  bool table_changed() {
    if (watching_.load(std::memory_order_acquire)) {
      if (!changed_.exchange(false, std::memory_order_acq_rel)) return false;
      read_file(machine_.under_root("/proc/self/mountinfo"), table_);
      return true;
    }
    // Nothing flags a change: compare the table itself.
    read_file(machine_.under_root("/proc/self/mountinfo"), fresh_table_);
    if (changed_.exchange(false, std::memory_order_acq_rel) || fresh_table_ != table_) {
      table_.swap(fresh_table_);
      return true;
    }
    return false;
  }

  // Without the mutex.
  Map build(const std::string& table) {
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
        if (drive.entry.mount_point.empty() || drive.entry.type == DRIVE_REMOTE) continue;
        auto known = known_ids_.find(mount_key(drive.mount));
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

  // The label and serial of each drive of `unknown`. Only the running host's own devices are
  // probed, each device once and all of them at once, each within the volume deadline; a
  // captured tree carries udev's records, which also answer for a device whose probe does not
  // end in time.
  void identify(Map& map, const std::vector<size_t>& unknown) {
    std::vector<VolumeProbe> probes;
    std::vector<std::shared_ptr<ProbeWorker>> workers;
    std::vector<size_t> probe_of(map.drives.size(), SIZE_MAX);
    for (size_t i : unknown) {
      const MountEntry& mount = map.drives[i].mount;
      if (!machine_.host_root_ || (mount.major == 0 && !mount.source.starts_with("/dev/"))) {
        continue;
      }
      std::string node = device_node(mount);
      if (node.empty()) continue;
      auto same = std::find_if(probes.begin(), probes.end(),
                               [&](const VolumeProbe& probe) { return probe.node == node; });
      probe_of[i] = static_cast<size_t>(same - probes.begin());
      if (same != probes.end()) continue;
      probes.emplace_back().node = std::move(node);
      std::lock_guard lock(mutex);
      std::shared_ptr<ProbeWorker>& worker = probe_workers_[key_of(mount)];
      if (!worker) worker = std::make_shared<ProbeWorker>();
      workers.push_back(worker);
    }
    const auto deadline = ProbeWorker::Clock::now() + kVolumeDeadline;
    std::vector<bool> answered(probes.size(), false);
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
      } else if (map.drives[i].mount.major != 0 ||
                 map.drives[i].mount.source.starts_with("/dev/")) {
        map.volumes[i] = udev_volume(map.drives[i].mount);
      }
    }
  }

  VolumeId udev_volume(const MountEntry& mount) const {
    std::string record;
    read_file(machine_.under_root("/run/udev/data/b" + std::to_string(mount.major) + ":" +
                                  std::to_string(mount.minor)),
              record);
    UdevVolume udev = parse_udev_record(record);
    return {std::move(udev.label), std::move(udev.uuid), std::move(udev.type),
            std::move(udev.version)};
  }

  // With the mutex held. The labels are kept for the mounts of the map. A helper or worker whose
  // volume left the map is kept while it is stuck, so that a volume that comes back finds it and
  // starts no second one; an idle worker ends.
  void install(Map map) {
    map_ = std::move(map);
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
      if (helper->stuck()) helpers.emplace(key, helper);
    }
    for (auto& [key, worker] : probe_workers_) {
      if (worker->stuck()) workers.emplace(key, worker);
    }
    known_ids_.swap(ids);
    helpers_.swap(helpers);
    probe_workers_.swap(workers);
    built_.store(true, std::memory_order_release);
    first_map_.notify_all();
  }

  LiveMachine& machine_;
  std::optional<std::vector<DriveAssignment>> override_;
  int mountinfo_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> changed_{true};  // the first read builds the map
  std::atomic<bool> watching_{false};
  std::atomic<bool> built_{false};  // a map has been installed
  std::condition_variable first_map_;
  std::thread watcher_;
  std::string table_;             // the mount table last read
  std::string fresh_table_;       // the table read now, when compared
  std::uint64_t generation_ = 0;  // of table_: a map built from an older table is dropped
  Map map_;
  std::map<MountKey, VolumeId> known_ids_;
  std::map<VolumeKey, std::shared_ptr<VolumeHelper>> helpers_;
  std::map<VolumeKey, std::shared_ptr<ProbeWorker>> probe_workers_;
};

LiveMachine::DriveCache& LiveMachine::drive_cache() {
  std::call_once(drive_cache_once_, [this] { drive_cache_ = std::make_shared<DriveCache>(*this); });
  return *drive_cache_;
}

LiveMachine::DriveCache& LiveMachine::fresh_drive_cache() {
  DriveCache& cache = drive_cache();
  cache.refresh();
  return cache;
}

std::vector<DriveEntry> LiveMachine::drives() {
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  std::vector<DriveEntry> out;
  for (const LiveDrive& drive : cache.drives()) out.push_back(drive.entry);
  return out;
}

// statvfs of a drive's folder; for a volume served from outside, by its helper process within
// kVolumeDeadline. The cache is not held while the volume is read, so that a stuck volume delays
// no read of another. The outcome of a failed read is kept for drive_error().
bool LiveMachine::volume_statvfs(char letter, struct statvfs& fs) {
  t_drive_error = ERROR_NOT_READY;
  thread_local std::string path;  // reused from call to call
  std::shared_ptr<VolumeHelper> helper;
  {
    DriveCache& cache = fresh_drive_cache();
    std::lock_guard lock(cache.mutex);
    const LiveDrive* drive = cache.find(letter);
    if (!drive || drive->entry.mount_point.empty()) return false;
    path.assign(under_root(drive->entry.mount_point).native());
    if (cache.served(*drive)) helper = cache.helper_of(*drive);
  }
  if (!helper) return ::statvfs(path.c_str(), &fs) == 0;
  bool ok = false;
  switch (helper->statvfs(path.c_str(), fs, ok, VolumeHelper::Clock::now() + kVolumeDeadline)) {
    case HelperRead::kDone:
      return ok;
    case HelperRead::kMissed:
    case HelperRead::kStuck:
      t_drive_error = ERROR_SEM_TIMEOUT;
      return false;
    case HelperRead::kNoProcess:
      t_drive_error = ERROR_NO_PROC_SLOTS;
      return false;
  }
  return false;
}

// statvfs counts in fragments (f_frsize); they are the clusters, in 512-byte sectors where the
// fragment size allows. Free space is what the caller may use (f_bavail), as on Windows with
// quotas.
bool LiveMachine::disk_space(char letter, DiskSpace& space) {
  struct statvfs fs;
  if (!volume_statvfs(letter, fs)) return false;
  std::uint64_t fragment = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  if (fragment == 0 || fragment > 0xFFFFFFFFu) return false;
  bool sectors = fragment % 512 == 0;
  space.bytes_per_sector = sectors ? 512 : static_cast<DWORD>(fragment);
  space.sectors_per_cluster = sectors ? static_cast<DWORD>(fragment / 512) : 1;
  space.total_clusters = fs.f_blocks;
  space.free_clusters = fs.f_bavail;
  return true;
}

DWORD LiveMachine::drive_error() {
  return t_drive_error;
}

UINT LiveMachine::drive_type(char letter) {
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  return drive ? drive->entry.type : DRIVE_NO_ROOT_DIR;
}

bool LiveMachine::volume_information(char letter, VolumeInformation& info) {
  struct statvfs fs;
  if (!volume_statvfs(letter, fs)) return false;
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  if (!drive || drive->entry.mount_point.empty()) return false;
  const VolumeId& id = cache.volume_of(*drive);
  info.label = id.label;
  info.serial = volume_serial_from_uuid(id.type.empty() ? drive->mount.fs_type : id.type, id.uuid);
  info.max_component_length = static_cast<DWORD>(fs.f_namemax);
  info.flags = file_system_flags(drive->mount);
  info.file_system = windows_file_system_name(drive->mount, id.version);
  return true;
}

// The drive whose folder holds the current directory most closely.
char LiveMachine::current_drive() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return 0;
  std::string_view cwd = buffer;
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  char best = 0;
  size_t best_length = 0;
  for (const LiveDrive& drive : cache.drives()) {
    if (drive.entry.mount_point.empty()) continue;
    std::string point = under_root(drive.entry.mount_point).string();
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    if (mount_point_holds(point, cwd) && (best == 0 || point.size() > best_length)) {
      best = drive.entry.letter;
      best_length = point.size();
    }
  }
  return best;
}

// chdir asks the file system too (FUSE sends it to its daemon), so the volume must first answer
// a statvfs within its deadline.
bool LiveMachine::set_current_drive(char letter) {
  struct statvfs fs;
  if (!volume_statvfs(letter, fs)) return false;
  std::string folder;
  {
    DriveCache& cache = fresh_drive_cache();
    std::lock_guard lock(cache.mutex);
    const LiveDrive* drive = cache.find(letter);
    if (!drive || drive->entry.mount_point.empty()) return false;
    folder = under_root(drive->entry.mount_point).string();
  }
  return chdir(folder.c_str()) == 0;
}

}  // namespace probix
