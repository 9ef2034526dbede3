// HKEY_LOCAL_MACHINE\Enum of the live machine: the devices read through libudev (or, on a
// captured tree, from its devices.capture file), the network protocols and file-system clients
// from /proc, turned into the hardware tree by the pure functions of device_tree.h.
//
// The tree is built when first asked for and kept for two seconds. Every open of a key below Enum
// asks for it, and a walk over the tree makes hundreds of opens, so building per open is out of
// the question; a control gathers its inventory once per object anyway, so the only thing a
// longer life would change is how soon a new object sees a device plugged in.
#include <libudev.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "machine/live/device_tree.h"
#include "machine/live/live_machine.h"

namespace probix {

namespace {

constexpr auto kTreeLifetime = std::chrono::seconds(2);

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string hex_of(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// The sysfs attributes each kind of device is classified by.
struct AttributeSet {
  std::string_view subsystem;
  std::initializer_list<const char*> names;
};

constexpr std::string_view kSubsystems[] = {"pci", "usb",   "pnp",   "platform", "acpi",    "i2c",
                                            "net", "sound", "input", "tty",      "parport", "block",
                                            "drm", "scsi",  "nvme",  "mmc",      "virtio"};

const AttributeSet kAttributes[] = {
    {"pci", {"vendor", "device", "class"}},
    {"usb", {"idVendor", "idProduct", "manufacturer", "product", "bInterfaceProtocol"}},
    {"pnp", {"id"}},
    {"acpi", {"status", "description"}},
    {"i2c", {"name"}},
    {"input",
     {"name", "capabilities/ev", "capabilities/key", "capabilities/rel", "capabilities/abs",
      "properties"}},
    {"tty", {"type"}},
    {"sound", {"id"}},
    {"scsi", {"vendor", "model", "type"}},
    {"nvme", {"model"}},
    {"mmc", {"name"}},
};

constexpr const char* kProperties[] = {
    "ID_VENDOR_FROM_DATABASE", "ID_MODEL_FROM_DATABASE", "ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE",
    "ID_INPUT_TOUCHPAD",       "ID_INPUT_POINTINGSTICK", "ID_VENDOR",         "ID_MODEL"};

// Where a sysfs link leads, as a device path below /sys ("/devices/...").
std::string link_target(const char* syspath, const char* link) {
  std::error_code error;
  std::filesystem::path target =
      std::filesystem::canonical(std::filesystem::path(syspath) / link, error);
  if (error) return {};
  std::string text = target.string();
  return text.starts_with("/sys/") ? text.substr(4) : std::string();
}

// Model names from udev's hardware database, where udev's own records do not carry them (no
// udev daemon, as in containers) but the database file is installed.
void add_hwdb_names(udev_hwdb* hwdb, SysfsDevice& record) {
  if (!hwdb || !record.property("ID_MODEL_FROM_DATABASE").empty()) return;
  char modalias[64] = {};
  auto id = [&](std::string_view name) {
    return static_cast<unsigned>(
        std::strtoul(std::string(record.attribute(name)).c_str(), nullptr, 16));
  };
  if (record.subsystem == "pci") {
    std::snprintf(modalias, sizeof modalias, "pci:v%08Xd%08X", id("vendor"), id("device"));
  } else if (record.subsystem == "usb" && record.devtype == "usb_device") {
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X", id("idVendor"), id("idProduct"));
  } else {
    return;
  }
  for (udev_list_entry* entry = udev_hwdb_get_properties_list_entry(hwdb, modalias, 0); entry;
       entry = udev_list_entry_get_next(entry)) {
    std::string_view name = udev_list_entry_get_name(entry);
    const char* value = udev_list_entry_get_value(entry);
    if ((name == "ID_VENDOR_FROM_DATABASE" || name == "ID_MODEL_FROM_DATABASE") && value &&
        record.property(name).empty()) {
      record.properties.emplace_back(std::string(name), value);
    }
  }
}

SysfsDevice read_device(udev_device* device, udev_hwdb* hwdb) {
  SysfsDevice record;
  const char* syspath = udev_device_get_syspath(device);
  record.path = udev_device_get_devpath(device);
  if (const char* subsystem = udev_device_get_subsystem(device)) record.subsystem = subsystem;
  if (const char* devtype = udev_device_get_devtype(device)) record.devtype = devtype;
  if (const char* driver = udev_device_get_driver(device)) record.driver = driver;
  for (const AttributeSet& set : kAttributes) {
    if (set.subsystem != record.subsystem) continue;
    for (const char* name : set.names) {
      if (const char* value = udev_device_get_sysattr_value(device, name)) {
        record.attributes.emplace_back(name, value);
      }
    }
  }
  if (record.subsystem == "acpi") {
    std::string target = link_target(syspath, "physical_node");
    if (!target.empty()) record.attributes.emplace_back("physical_node", target);
  }
  if (record.subsystem == "platform") {
    std::string target = link_target(syspath, "firmware_node");
    if (!target.empty()) record.attributes.emplace_back("firmware_node", target);
  }
  if (record.subsystem == "drm") {
    // EDID is binary; libudev's attribute reader stops at its first zero byte.
    std::string edid = read_text(std::filesystem::path(syspath) / "edid");
    if (!edid.empty()) record.attributes.emplace_back("edid", hex_of(edid));
  }
  for (const char* name : kProperties) {
    if (const char* value = udev_device_get_property_value(device, name)) {
      record.properties.emplace_back(name, value);
    }
  }
  add_hwdb_names(hwdb, record);
  return record;
}

std::vector<SysfsDevice> read_host_devices() {
  std::vector<SysfsDevice> devices;
  udev* context = udev_new();
  if (!context) return devices;
  udev_hwdb* hwdb = udev_hwdb_new(context);
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate) {
    for (std::string_view subsystem : kSubsystems) {
      udev_enumerate_add_match_subsystem(enumerate, std::string(subsystem).c_str());
    }
    udev_enumerate_scan_devices(enumerate);
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry;
         entry = udev_list_entry_get_next(entry)) {
      const char* syspath = udev_list_entry_get_name(entry);
      // Virtual devices (loop disks, ttys, bridges) are never hardware; skip them unread.
      if (std::string_view(syspath).find("/devices/virtual/") != std::string_view::npos) continue;
      udev_device* device = udev_device_new_from_syspath(context, syspath);
      if (!device) continue;
      devices.push_back(read_device(device, hwdb));
      udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
  }
  if (hwdb) udev_hwdb_unref(hwdb);
  udev_unref(context);
  return devices;
}

}  // namespace

std::shared_ptr<const RegistryNode> LiveMachine::hardware_enum() {
  std::lock_guard lock(hardware_enum_mutex_);
  auto now = std::chrono::steady_clock::now();
  if (hardware_enum_tree_ && now - hardware_enum_built_ < kTreeLifetime) {
    return hardware_enum_tree_;
  }

  std::vector<SysfsDevice> devices;
  if (host_root_) {
    devices = read_host_devices();
  } else {
    std::string error;
    parse_device_capture(read_text(under_root("/devices.capture")), devices, error);
  }
  std::vector<EnumEntry> entries = classify_devices(devices, HardwareNames::installed());

  std::string release;
  if (host_root_) {
    struct utsname uts;
    if (uname(&uts) == 0) release = uts.release;
  } else {
    release = read_text(under_root("/proc/sys/kernel/osrelease"));
    while (!release.empty() && release.back() == '\n') release.pop_back();
  }
  std::vector<std::string> modules;
  if (!release.empty()) {
    for (const char* list : {"modules.dep", "modules.builtin"}) {
      std::vector<std::string> names =
          module_names(read_text(under_root("/lib/modules/" + release + "/" + list)));
      modules.insert(modules.end(), names.begin(), names.end());
    }
  }
  for (EnumEntry& entry : network_protocols(read_text(under_root("/proc/net/protocols")))) {
    entries.push_back(std::move(entry));
  }
  for (EnumEntry& entry : network_clients(read_text(under_root("/proc/filesystems")), modules)) {
    entries.push_back(std::move(entry));
  }

  hardware_enum_tree_ = build_enum_tree(std::move(entries));
  hardware_enum_built_ = now;
  return hardware_enum_tree_;
}

}  // namespace probix
