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
// FUSE daemon that stopped answering), so its statvfs runs on the volume's own worker within
// kVolumeDeadline (services/deadline_worker.h); so does every libblkid probe, which reads the
// device. A volume that missed it is stuck: its reads fail at once until the blocked read returns.
// The kernel answers a local file system's statvfs from memory, without the hand-over to a worker
// (which costs ten times the statvfs).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "machine/live/drives/drive_map.h"
#include "machine/live/kernel/kernel_file.h"
#include "machine/live/live_machine.h"
#include "machine/live/services/deadline_worker.h"
#include "machine/live/services/lazy_libraries.h"
#include "machine/mount_point.h"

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

// One read of a volume, run by the volume's worker: a statvfs of a folder, or a libblkid probe
// of a device node.
struct VolumeRead {
  enum class Kind { kSpace, kProbe } kind = Kind::kSpace;
  std::string path;
  bool ok = false;
  struct statvfs fs {};
  VolumeId id;

  void run() {
    if (kind == Kind::kSpace) {
      ok = statvfs(path.c_str(), &fs) == 0;
    } else {
      id = VolumeId{};
      ok = probe_device(path, id);
    }
  }
};

using VolumeWorker = DeadlineWorker<VolumeRead>;

// File systems whose answers come from a server or a daemon, which may stop answering.
bool served_from_outside(const MountEntry& mount) {
  std::string_view type = mount.fs_type;
  return is_network_file_system(type) || type == "fuse" || type == "fuseblk" ||
         type.starts_with("fuse.") || type == "9p" || type == "virtiofs" || type == "autofs";
}

// A volume is its device number: every drive and every mount of it shares its worker.
using VolumeKey = std::pair<unsigned, unsigned>;

VolumeKey key_of(const MountEntry& mount) {
  return {mount.major, mount.minor};
}

// The volume read of this thread, its buffers reused from call to call.
VolumeRead& volume_read(VolumeRead::Kind kind, const std::string& path) {
  thread_local VolumeRead read;
  read.kind = kind;
  read.path.assign(path);
  return read;
}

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

  std::mutex mutex;

  // The drive map, read again when the mount table has changed since the last call.
  const std::vector<LiveDrive>& drives() {
    if (watching_.load(std::memory_order_acquire)) {
      if (changed_.exchange(false, std::memory_order_acq_rel)) {
        read_file(machine_.under_root("/proc/self/mountinfo"), table_);
        reload();
      }
      return drives_;
    }
    // Nothing flags a change: compare the table itself.
    read_file(machine_.under_root("/proc/self/mountinfo"), fresh_table_);
    if (changed_.exchange(false, std::memory_order_acq_rel) || fresh_table_ != table_) {
      table_.swap(fresh_table_);
      reload();
    }
    return drives_;
  }

  // Whether a thread flags every change of the mount table (else each read compares it).
  bool watching() const { return watching_.load(std::memory_order_acquire); }

  const LiveDrive* find(char letter) {
    for (const LiveDrive& drive : drives()) {
      if (drive.entry.letter == letter) return &drive;
    }
    return nullptr;
  }

  const VolumeId& volume_of(const LiveDrive& drive) { return volumes_[&drive - drives_.data()]; }

  // The worker of the volume behind a drive of the map.
  std::shared_ptr<VolumeWorker> worker_of(const LiveDrive& drive) {
    std::shared_ptr<VolumeWorker>& worker = workers_[key_of(drive.mount)];
    if (!worker) worker = std::make_shared<VolumeWorker>();
    return worker;
  }

  // Whether the drive's volume is read by its worker (a server or a daemon answers for it).
  bool served(const LiveDrive& drive) const { return served_[&drive - drives_.data()]; }

  bool stuck(const LiveDrive& drive) const {
    auto found = workers_.find(key_of(drive.mount));
    return found != workers_.end() && found->second->stuck();
  }

 private:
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

  void reload() {
    std::vector<MountEntry> mounts = parse_mountinfo(table_);
    drives_ = build_drive_map(machine_.root(), mounts, override_);
    keep_workers_of_drives();
    volumes_.assign(drives_.size(), VolumeId{});
    served_.assign(drives_.size(), false);
    for (size_t i = 0; i < drives_.size(); ++i) {
      LiveDrive& drive = drives_[i];
      served_[i] = served_from_outside(drive.mount);
      if (drive.entry.mount_point.empty() || drive.entry.type == DRIVE_REMOTE) continue;
      volumes_[i] = volume_id(drive);
      // fuseblk names no file system; the probe does (ntfs-3g, exfat-fuse).
      if (drive.mount.fs_type == "fuseblk" && !volumes_[i].type.empty()) {
        drive.mount.fs_type = volumes_[i].type;
      }
      drive.entry.label = volumes_[i].label;
    }
  }

  // A worker whose volume left the map ends once it is idle (or its blocked read returns).
  void keep_workers_of_drives() {
    std::map<VolumeKey, std::shared_ptr<VolumeWorker>> kept;
    for (const LiveDrive& drive : drives_) {
      auto found = workers_.find(key_of(drive.mount));
      if (found != workers_.end()) kept.insert(*found);
    }
    workers_.swap(kept);
  }

  VolumeId volume_id(const LiveDrive& drive) {
    const MountEntry& mount = drive.mount;
    VolumeId id;
    if (mount.major == 0 && !mount.source.starts_with("/dev/")) return id;
    // Only the running host's own devices are probed; a captured tree carries udev's records,
    // which also answer for a device whose probe does not end in time.
    if (machine_.host_root_) {
      std::string node = device_node(mount);
      if (!node.empty()) {
        VolumeRead& read = volume_read(VolumeRead::Kind::kProbe, node);
        if (worker_of(drive)->run(read, VolumeWorker::Clock::now() + kVolumeDeadline) ==
                Bounded::kDone &&
            read.ok) {
          return std::move(read.id);
        }
      }
    }
    std::string record;
    read_file(machine_.under_root("/run/udev/data/b" + std::to_string(mount.major) + ":" +
                                  std::to_string(mount.minor)),
              record);
    UdevVolume udev = parse_udev_record(record);
    id.label = std::move(udev.label);
    id.uuid = std::move(udev.uuid);
    id.type = std::move(udev.type);
    id.version = std::move(udev.version);
    return id;
  }

  LiveMachine& machine_;
  std::optional<std::vector<DriveAssignment>> override_;
  int mountinfo_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> changed_{true};  // the first read builds the map
  std::atomic<bool> watching_{false};
  std::thread watcher_;
  std::string table_;        // the mount table the map was built from
  std::string fresh_table_;  // the table read now, when compared
  std::vector<LiveDrive> drives_;
  std::vector<VolumeId> volumes_;  // parallel to drives_
  std::vector<bool> served_;       // parallel to drives_
  std::map<VolumeKey, std::shared_ptr<VolumeWorker>> workers_;
};

LiveMachine::DriveCache& LiveMachine::drive_cache() {
  std::call_once(drive_cache_once_, [this] { drive_cache_ = std::make_shared<DriveCache>(*this); });
  return *drive_cache_;
}

std::vector<DriveEntry> LiveMachine::drives() {
  DriveCache& cache = drive_cache();
  std::lock_guard lock(cache.mutex);
  std::vector<DriveEntry> out;
  for (const LiveDrive& drive : cache.drives()) out.push_back(drive.entry);
  return out;
}

// statvfs of a drive's folder; for a volume served from outside, by its worker within
// kVolumeDeadline. The cache is not held while the read runs, so that a stuck volume delays no
// read of another.
bool LiveMachine::volume_statvfs(char letter, struct statvfs& fs) {
  VolumeRead* read = nullptr;
  std::shared_ptr<VolumeWorker> worker;
  {
    DriveCache& cache = drive_cache();
    std::lock_guard lock(cache.mutex);
    const LiveDrive* drive = cache.find(letter);
    if (!drive || drive->entry.mount_point.empty()) return false;
    read = &volume_read(VolumeRead::Kind::kSpace, under_root(drive->entry.mount_point).native());
    if (cache.served(*drive)) worker = cache.worker_of(*drive);
  }
  if (!worker) {
    read->run();
  } else if (worker->run(*read, VolumeWorker::Clock::now() + kVolumeDeadline) != Bounded::kDone) {
    return false;
  }
  if (!read->ok) return false;
  fs = read->fs;
  return true;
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

bool LiveMachine::drive_stuck(char letter) {
  DriveCache& cache = drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  return drive && cache.stuck(*drive);
}

UINT LiveMachine::drive_type(char letter) {
  DriveCache& cache = drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  return drive ? drive->entry.type : DRIVE_NO_ROOT_DIR;
}

bool LiveMachine::volume_information(char letter, VolumeInformation& info) {
  struct statvfs fs;
  if (!volume_statvfs(letter, fs)) return false;
  DriveCache& cache = drive_cache();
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
  DriveCache& cache = drive_cache();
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
    DriveCache& cache = drive_cache();
    std::lock_guard lock(cache.mutex);
    const LiveDrive* drive = cache.find(letter);
    if (!drive || drive->entry.mount_point.empty()) return false;
    folder = under_root(drive->entry.mount_point).string();
  }
  return chdir(folder.c_str()) == 0;
}

}  // namespace probix
