// Reading the devices the hardware tree is made of straight from sysfs.
//
// Enumerating through libudev itself costs about 100 ms on a small virtual machine (it resolves
// every component of every path); reading the same bus and class folders directly costs a few.
#pragma once

#include <string>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "machine/devices/hardware_tree_sources.h"

namespace probix {

class Hwdb;

// The devices of the buses and classes the tree is made of, read from sysfs under `sys` (the
// folder mounted at /sys), with the properties of udev's records under `udev_data` and names from
// `hwdb`; parents before children, as udev lists them. The attributes read that can change
// without a uevent are added to `live`.
std::vector<SysfsDevice> read_sysfs_devices(const std::string& sys, const std::string& udev_data,
                                            Hwdb& hwdb,
                                            std::vector<HardwareTreeSources::Attribute>& live);

// A connector's EDID below `dir`, in hex; empty when there is none. `found` tells whether the
// file could be opened.
std::string read_edid_at(int dir, const char* name, bool* found = nullptr);

}  // namespace probix
