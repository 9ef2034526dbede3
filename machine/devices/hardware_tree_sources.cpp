/*
 * Builds and checks a fingerprint of what a hardware tree was read from. add_stat appends a source
 * file's device, inode, size and modification time to a stamp string. attributes_unchanged rereads
 * the attributes that change without a uevent, all through one descriptor on the sys folder, and
 * compares each with the value recorded at build time.
 */
#include "machine/devices/hardware_tree_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "machine/devices/sysfs_devices.h"
#include "machine/io/kernel_file.h"

namespace probix {

timespec add_stat(std::string& stamp, const char* path) {
  struct stat st;
  // A missing or unreadable file still appends "|-", so a later appearance of it changes the
  // stamp; the zero timespec returned means there was no time to report.
  if (stat(path, &st) != 0) {
    stamp += "|-";
    return {};
  }
  char text[128];
  std::snprintf(text, sizeof text, "|%llu:%llu %lld %lld.%09ld", (unsigned long long)st.st_dev,
                (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec);
  stamp += text;
  return st.st_mtim;
}

bool attributes_unchanged(const std::string& sys,
                          const std::vector<HardwareTreeSources::Attribute>& list) {
  if (list.empty()) return true;
  int sys_fd = open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An unopenable sys folder reports a change, so the tree is not kept.
  if (sys_fd < 0) return false;
  bool same = true;
  for (const HardwareTreeSources::Attribute& attribute : list) {
    const char* file = attribute.file.c_str();
    std::string value =
        attribute.edid ? read_edid_at(sys_fd, file) : read_attribute_at(sys_fd, file);
    if (value != attribute.value) {
      same = false;
      // The first mismatch ends the reading.
      break;
    }
  }
  close(sys_fd);
  return same;
}

}  // namespace probix
