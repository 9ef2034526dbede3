/*
 * Finds a mount's block device node and reads its superblock label, UUID, type and version through
 * a libblkid loaded at run time. It also tells which file system types rely on a server or a
 * daemon.
 */
#include "machine/drives/volume_probe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "machine/io/lazy_libraries.h"

namespace probix {

namespace {

std::string blkid_value(const lazy::Blkid& lib, blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (lib.blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || !value) return {};
  return value;
}

// Probes the superblock with libblkid. Reading the device needs the disk group or root; where
// that is refused (or libblkid is missing), udev's record of the same probe (made by libblkid for
// udev) answers instead.
bool probe_device(const std::string& device, VolumeId& id) {
  // Null when libblkid could not be loaded, and then the device is never opened.
  const lazy::Blkid* lib = lazy::blkid();
  if (!lib) return false;
  blkid_probe probe = lib->blkid_new_probe_from_filename(device.c_str());
  if (!probe) return false;
  lib->blkid_probe_enable_superblocks(probe, 1);
  lib->blkid_probe_set_superblocks_flags(
      probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  // Any result but 0 (nothing found, an ambiguous probe, an error) leaves id untouched, and the
  // probe is freed either way.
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

}  // namespace

std::string device_node(const MountEntry& mount) {
  struct stat st;
  if (mount.source.starts_with("/dev/") && stat(mount.source.c_str(), &st) == 0 &&
      S_ISBLK(st.st_mode)) {
    // A major of 0 skips the device-number check; otherwise the node must be the mount's own
    // device.
    if (mount.major == 0 || st.st_rdev == makedev(mount.major, mount.minor)) return mount.source;
  }
  // The fallback name comes from the device number, e.g. 8:1 gives "/dev/block/8:1"; the result is
  // empty when that is no block device either.
  std::string node =
      "/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
  if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return node;
  return {};
}

void VolumeProbe::run() {
  // Reset first, so that a failed probe keeps no values from an earlier run.
  id = VolumeId{};
  ok = probe_device(node, id);
}

bool served_from_outside(const MountEntry& mount) {
  std::string_view type = mount.fs_type;
  return is_network_file_system(type) || type == "fuse" || type == "fuseblk" ||
         type.starts_with("fuse.") || type == "9p" || type == "virtiofs" || type == "autofs";
}

}  // namespace probix
