// What a live hardware tree was read from, to tell whether it can be kept past its lifetime.
#pragma once

#include <time.h>

#include <string>
#include <vector>

namespace probix {

// What a tree was read from, beside the fixed attributes of its devices: while none of it changes,
// neither does the tree.
struct HardwareTreeSources {
  struct Attribute {
    std::string file;  // below /sys
    bool edid;
    std::string value;  // as the build read it
  };
  // The kernel's count of uevents (every device added, removed, moved, bound, unbound or changed),
  // the state of udev's records, of its hardware database and of the module lists, the texts of
  // /proc/net/protocols and /proc/filesystems.
  std::string stamp;
  std::vector<Attribute> attributes;  // those that change without a uevent
};

// Appends a file's identity and times to `stamp` ("-" when it is missing); its time of change.
timespec add_stat(std::string& stamp, const char* path);

// Whether the attributes that change without a uevent still read as the build read them, under
// `sys` (the folder mounted at /sys).
bool attributes_unchanged(const std::string& sys,
                          const std::vector<HardwareTreeSources::Attribute>& list);

}  // namespace probix
