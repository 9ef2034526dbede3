// The live drive map's parsers: mountinfo, the PROBIX_DRIVES override and udev's records, and the
// drive map built from them (on a root without sysfs, so nothing of this host is read).
#include <cstdint>
#include <string_view>

#include "machine/drives/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<probix::MountEntry> mounts = probix::parse_mountinfo(text);
  const std::vector<probix::DriveAssignment> override = probix::parse_drive_override(text);
  const probix::UdevVolume volume = probix::parse_udev_record(text);
  probix::volume_serial_from_uuid(volume.type, volume.uuid);
  for (const probix::MountEntry& mount : mounts) {
    probix::windows_file_system_name(mount, volume.version);
    probix::file_system_flags(mount);
    probix::is_network_file_system(mount.fs_type);
    probix::mount_holding(mounts, mount.mount_point);
  }
  const std::filesystem::path root = "/nonexistent/probix-fuzz-root";
  for (const auto& map : {probix::build_drive_map(root, mounts, std::nullopt),
                          probix::build_drive_map(root, mounts, override)}) {
    for (const probix::LiveDrive& drive : map) {
      if (drive.entry.letter < 'A' || drive.entry.letter > 'Z') __builtin_trap();
    }
  }
  return 0;
}
