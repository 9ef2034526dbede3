// udev's hardware database, for model names where udev's own records lack them.
#pragma once

#include "machine/devices/hardware_tree.h"

struct udev;
struct udev_hwdb;

namespace probix {

namespace lazy {
struct Udev;
}

// Opened through libudev on the first device that needs a name from it. libudev reads its
// compiled database from the first of kFiles that exists; where none does, udev_hwdb_new has
// nothing to open, so neither libudev nor its context is loaded for it.
class Hwdb {
 public:
  Hwdb() = default;
  Hwdb(const Hwdb&) = delete;
  Hwdb& operator=(const Hwdb&) = delete;
  ~Hwdb();

  // The files libudev looks for its database in, in its order.
  static constexpr const char* kFiles[] = {
      "/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
      "/lib/systemd/hwdb/hwdb.bin", "/lib/udev/hwdb.bin", "/usr/lib/udev/hwdb.bin"};

  static bool installed();

  // Model names where udev's own records do not carry them: no udev daemon, as in containers, but
  // the database file is installed.
  void add_names(SysfsDevice& record);

 private:
  bool open();

  bool tried_ = false;
  const lazy::Udev* lib_ = nullptr;
  udev* context_ = nullptr;
  udev_hwdb* hwdb_ = nullptr;
};

}  // namespace probix
