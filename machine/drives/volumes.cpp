// The live machine's drives: the drive map from the mount table (drive_map.cpp, kept by
// drive_cache.h), space and maximum name length from statvfs, labels and serials from libblkid.
// Everything but the map and the volume ids is asked afresh at every call.
//
// A volume served by a server or a daemon can block a read without end (a network server gone, a
// FUSE daemon that stopped answering), and a thread blocked there holds its whole process at
// exit. So its statvfs runs in a helper process within kVolumeDeadline (volume_helper.h), which
// can be left behind. A volume that missed it is stuck: its reads fail at once until the
// abandoned helper's read returns. The kernel answers a local file system's statvfs from memory,
// in-process.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>

#include "machine/drives/drive_cache.h"
#include "machine/drives/mount_point.h"
#include "machine/live/live_machine.h"

namespace probix {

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
// no read of another.
Outcome<> LiveMachine::volume_statvfs(char letter, struct statvfs& fs) {
  thread_local std::string path;  // reused from call to call
  std::shared_ptr<VolumeHelper> helper;
  {
    DriveCache& cache = fresh_drive_cache();
    std::lock_guard lock(cache.mutex);
    const LiveDrive* drive = cache.find(letter);
    if (!drive || drive->entry.mount_point.empty()) return Failure::kNotReady;
    path.assign(under_root(drive->entry.mount_point).native());
    if (cache.served(*drive)) helper = cache.helper_of(*drive);
  }
  if (!helper) return ::statvfs(path.c_str(), &fs) == 0 ? Outcome<>() : Failure::kNotReady;
  bool ok = false;
  switch (helper->statvfs(path.c_str(), fs, ok, VolumeHelper::Clock::now() + kVolumeDeadline)) {
    case HelperRead::kDone:
      return ok ? Outcome<>() : Failure::kNotReady;
    case HelperRead::kMissed:
    case HelperRead::kStuck:
      return Failure::kTimedOut;
    case HelperRead::kNoProcess:
      return Failure::kNoProcess;
  }
  return Failure::kNotReady;
}

// statvfs counts in fragments (f_frsize); they are the clusters, in 512-byte sectors where the
// fragment size allows. Free space is what the caller may use (f_bavail), as on Windows with
// quotas.
Outcome<DiskSpace> LiveMachine::disk_space(char letter) {
  struct statvfs fs;
  if (Outcome<> read = volume_statvfs(letter, fs); !read) return read.failure();
  std::uint64_t fragment = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  if (fragment == 0 || fragment > 0xFFFFFFFFu) return Failure::kNotReady;
  DiskSpace space;
  bool sectors = fragment % 512 == 0;
  space.bytes_per_sector = sectors ? 512 : static_cast<DWORD>(fragment);
  space.sectors_per_cluster = sectors ? static_cast<DWORD>(fragment / 512) : 1;
  space.total_clusters = fs.f_blocks;
  space.free_clusters = fs.f_bavail;
  return space;
}

UINT LiveMachine::drive_type(char letter) {
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  return drive ? drive->entry.type : DRIVE_NO_ROOT_DIR;
}

Outcome<> LiveMachine::volume_information(char letter, VolumeInformation& info) {
  struct statvfs fs;
  if (Outcome<> read = volume_statvfs(letter, fs); !read) return read;
  DriveCache& cache = fresh_drive_cache();
  std::lock_guard lock(cache.mutex);
  const LiveDrive* drive = cache.find(letter);
  if (!drive || drive->entry.mount_point.empty()) return Failure::kNotReady;
  const VolumeId& id = cache.volume_of(*drive);
  info.label = id.label;
  info.serial = volume_serial_from_uuid(id.type.empty() ? drive->mount.fs_type : id.type, id.uuid);
  info.max_component_length = static_cast<DWORD>(fs.f_namemax);
  info.flags = file_system_flags(drive->mount);
  info.file_system = windows_file_system_name(drive->mount, id.version);
  return {};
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
