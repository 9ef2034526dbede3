// The live drive map: which mounted file system each drive letter stands for, read from
// /proc/self/mountinfo and sysfs under a root folder. The parsers are pure so that they run on
// trees captured from other hosts (tests/hosts/) as on the running one. docs/drives.md explains
// the choices.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace probix {

// One line of /proc/self/mountinfo (proc(5)), with its octal escapes decoded.
struct MountEntry {
  unsigned id = 0;  // the mount's ID, new at every mount
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;         // the folder of the file system that is mounted here
  std::string mount_point;  // where it is mounted
  std::string mount_options;
  std::string fs_type;  // "ext4", "fuse.sshfs"
  std::string source;   // "/dev/sdb1", "//server/share", "host:/export"
  std::string super_options;
};

PROBIX_API std::vector<MountEntry> parse_mountinfo(std::string_view text);

// One assignment of PROBIX_DRIVES ("C:=/;D:=/home"): letter and folder.
struct DriveAssignment {
  char letter = 0;
  std::string folder;
};

// Reads PROBIX_DRIVES. Letters may be given in either case; an assignment that is not a letter,
// a colon, "=" and an absolute folder is skipped, and a letter given twice keeps its first folder.
PROBIX_API std::vector<DriveAssignment> parse_drive_override(std::string_view text);

// What sysfs tells about the block device behind a mount.
struct BlockDevice {
  std::string name;  // kernel name of the whole disk ("sdb", "sr0", "fd0"); empty if unknown
  bool removable = false;
  bool floppy = false;
  bool optical = false;
};

PROBIX_API BlockDevice read_block_device(const std::filesystem::path& root, unsigned major,
                                         unsigned minor);

// A drive of the live map together with the mount it stands for.
struct LiveDrive {
  DriveEntry entry;
  MountEntry mount;  // the mount holding entry.mount_point (for a drive without medium: empty)
};

PROBIX_API bool is_network_file_system(std::string_view fs_type);

// The mount that holds `folder`: the last mount whose mount point is the longest prefix of it.
PROBIX_API const MountEntry* mount_holding(const std::vector<MountEntry>& mounts,
                                           std::string_view folder);

// The automatic map (C: is "/", other mounted block-device and network file systems D: onwards
// in mount order, floppy drives A: and B:), or the PROBIX_DRIVES map when `override` is given.
// Labels are left empty; the volume reader fills them.
PROBIX_API std::vector<LiveDrive> build_drive_map(
    const std::filesystem::path& root, const std::vector<MountEntry>& mounts,
    const std::optional<std::vector<DriveAssignment>>& override);

// File-system name as Windows names it where it has a name for it (FAT, FAT32, exFAT, NTFS, CDFS,
// UDF), otherwise the Linux type in upper case. `version` is libblkid's VERSION ("FAT32").
PROBIX_API std::string windows_file_system_name(const MountEntry& mount, std::string_view version);

// GetVolumeInformationA flags for a mount, by what its file system does.
PROBIX_API DWORD file_system_flags(const MountEntry& mount);

// Volume serial from libblkid's UUID: the FAT volume id "1234-ABCD", the low 32 bits of the NTFS
// 64-bit serial, otherwise the first 32 bits (8 hex digits) of the UUID; 0 without one.
PROBIX_API DWORD volume_serial_from_uuid(std::string_view fs_type, std::string_view uuid);

// The udev database record of a block device (/run/udev/data/bM:m): its ID_FS_* properties.
struct UdevVolume {
  std::string label;
  std::string uuid;
  std::string type;
  std::string version;
};
PROBIX_API UdevVolume parse_udev_record(std::string_view text);

}  // namespace probix
