/*
 * Fills in vendor and model names from udev's hardware database for PCI and USB devices whose
 * records lack them. add_names builds a modalias from the device's hex id attributes. open then
 * loads libudev, a context and the database once, on the first device that needs them, and only
 * when installed finds a database file. The destructor releases whichever handles were made.
 */
#include "machine/devices/hwdb.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "machine/io/lazy_libraries.h"
#include "probix/ascii.h"

namespace probix {

Hwdb::~Hwdb() {
  if (hwdb_) lib_->udev_hwdb_unref(hwdb_);
  if (context_) lib_->udev_unref(context_);
}

bool Hwdb::installed() {
  for (const char* path : kFiles) {
    // A file that exists but cannot be checked (any error other than ENOENT) still counts as
    // installed.
    if (access(path, F_OK) == 0 || errno != ENOENT) return true;
  }
  return false;
}

void Hwdb::add_names(SysfsDevice& record) {
  if (!record.property("ID_MODEL_FROM_DATABASE").empty()) return;
  char modalias[64] = {};
  auto id = [&](std::string_view name) {
    // A missing or unparseable id reads as 0; vendor "0x8086" and device "0x1237" give
    // "pci:v00008086d00001237".
    return parse_hex(trimmed(record.attribute(name)), HexPrefix::kAllowed).value_or(0);
  };
  if (record.subsystem == "pci") {
    std::snprintf(modalias, sizeof modalias, "pci:v%08Xd%08X", id("vendor"), id("device"));
  } else if (record.subsystem == "usb" && record.devtype == "usb_device") {
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X", id("idVendor"), id("idProduct"));
  } else {
    return;
  }
  if (!open()) return;
  for (udev_list_entry* entry = lib_->udev_hwdb_get_properties_list_entry(hwdb_, modalias, 0);
       entry; entry = lib_->udev_list_entry_get_next(entry)) {
    std::string_view name = lib_->udev_list_entry_get_name(entry);
    const char* value = lib_->udev_list_entry_get_value(entry);
    // Only the two name properties are taken, and never over one the record already carries.
    if ((name == "ID_VENDOR_FROM_DATABASE" || name == "ID_MODEL_FROM_DATABASE") && value &&
        record.property(name).empty()) {
      record.properties.emplace_back(std::string(name), value);
    }
  }
}

bool Hwdb::open() {
  if (!tried_) {
    // Set before the attempt, so a failed open is not retried for later devices.
    tried_ = true;
    lib_ = installed() ? lazy::udev() : nullptr;
    context_ = lib_ ? lib_->udev_new() : nullptr;
    hwdb_ = context_ ? lib_->udev_hwdb_new(context_) : nullptr;
  }
  return hwdb_ != nullptr;
}

}  // namespace probix
