#include "machine/devices/sysfs_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "machine/devices/hwdb.h"
#include "machine/io/kernel_file.h"
#include "probix/ascii.h"

namespace probix {

namespace {

constexpr std::string_view kProperties[] = {
    "ID_VENDOR_FROM_DATABASE", "ID_MODEL_FROM_DATABASE", "ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE",
    "ID_INPUT_TOUCHPAD",       "ID_INPUT_POINTINGSTICK", "ID_VENDOR",         "ID_MODEL"};

std::string hex_of(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(lower_hex_digit(byte >> 4));
    hex.push_back(lower_hex_digit(byte));
  }
  return hex;
}

// `target` resolved by name against the folder `base` ("/bus/pci/devices", below /sys): ".."
// and "." components folded, empty components dropped. Empty when it climbs out of /sys.
std::string resolve_below_sys(std::string_view base, std::string_view target) {
  std::string path;
  path.reserve(base.size() + target.size());
  bool ok = true;
  auto apply = [&](std::string_view text) {
    while (!text.empty()) {
      size_t slash = text.find('/');
      std::string_view part = text.substr(0, slash);
      text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (path.empty()) {
          ok = false;
          return;
        }
        path.resize(path.rfind('/'));
        continue;
      }
      path += '/';
      path += part;
    }
  };
  apply(base);
  apply(target);
  return ok ? path : std::string();
}

// Where the sysfs link `name` in the folder `dir` (`base` below /sys) leads, as a device path
// below /sys ("/devices/..."); one readlinkat, resolved by name, since every link in sysfs is
// relative and stays inside it.
std::string link_target(const std::string& sys, int dir, std::string_view base, const char* name) {
  char target[PATH_MAX];
  ssize_t length = readlinkat(dir, name, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return {};
  std::string_view text(target, static_cast<size_t>(length));
  if (text.front() != '/') return resolve_below_sys(base, text);
  // An absolute link (a captured tree's) counts only when it points into the tree's /sys.
  if (!text.starts_with(sys) || (text.size() > sys.size() && text[sys.size()] != '/')) return {};
  return resolve_below_sys({}, text.substr(sys.size()));
}

// Properties udev recorded for the device in its database (/run/udev/data), where a udev daemon
// runs: "E:NAME=VALUE" lines, in a file named by the device's number or subsystem and name.
void add_udev_properties(const std::string& file, SysfsDevice& record) {
  std::string text = read_file(file);
  for (std::string_view line : Lines(text)) {
    std::string_view name, value;
    if (!udev_property(line, name, value)) continue;
    if (std::find(std::begin(kProperties), std::end(kProperties), name) != std::end(kProperties)) {
      record.properties.emplace_back(std::string(name), std::string(value));
    }
  }
}

// Attributes that can change while the kernel counts no uevent: ACPI's status (the firmware's
// _STA, evaluated at each read), a serial port's type (setserial rewrites it), a sound card's id
// (writable) and a connector's EDID (renewed by any probe of the connector). Every other attribute
// the tree is made of is fixed while its device exists.
bool changes_without_uevent(std::string_view subsystem, std::string_view name) {
  return (subsystem == "acpi" && name == "status") || (subsystem == "tty" && name == "type") ||
         (subsystem == "sound" && name == "id");
}

// A class's virtual devices sit in /sys/devices/virtual/CLASS under their own names (names are
// unique within a class): one listing spares a readlink for each of them (most ttys). Sorted.
std::vector<std::string> virtual_device_names(int sys_fd, const char* subsystem) {
  std::vector<std::string> names;
  std::string folder = std::string("devices/virtual/") + subsystem;
  int fd = openat(sys_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* listing = fd < 0 ? nullptr : fdopendir(fd)) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(listing);
  } else if (fd >= 0) {
    close(fd);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One device's folder (`path` below /sys), opened the first time a file in it is read; a link read
// before that is read through its path (most ACPI nodes need nothing else). A link to a missing
// folder still names a device, one without attributes: every read then fails.
class DeviceFolder {
 public:
  DeviceFolder(int sys_fd, const std::string& sys, const std::string& path)
      : sys_fd_(sys_fd), sys_(sys), path_(path) {}
  DeviceFolder(const DeviceFolder&) = delete;
  DeviceFolder& operator=(const DeviceFolder&) = delete;
  ~DeviceFolder() {
    if (fd_ >= 0) close(fd_);
  }

  int fd() {
    if (fd_ == kNotOpened)
      fd_ = openat(sys_fd_, path_.c_str() + 1, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_;
  }

  std::string link(const char* name) const {
    if (fd_ != kNotOpened) return link_target(sys_, fd_, path_, name);
    std::string file = path_.substr(1) + "/" + name;
    return link_target(sys_, sys_fd_, path_, file.c_str());
  }

 private:
  static constexpr int kNotOpened = -2;
  int sys_fd_;
  const std::string& sys_;
  const std::string& path_;
  int fd_ = kNotOpened;
};

// DEVTYPE and DRIVER from the uevent file, for the subsystems whose devices are told apart by them.
void read_uevent(DeviceFolder& folder, SysfsDevice& record) {
  if (std::find(std::begin(kSysfsTypedSubsystems), std::end(kSysfsTypedSubsystems),
                record.subsystem) == std::end(kSysfsTypedSubsystems)) {
    return;
  }
  char text[4096];
  ssize_t length = read_file_at(folder.fd(), "uevent", text, sizeof text);
  for (std::string_view line : Lines(std::string_view(text, length > 0 ? size_t(length) : 0))) {
    if (line.starts_with("DEVTYPE=")) record.devtype = line.substr(8);
    if (line.starts_with("DRIVER=")) record.driver = line.substr(7);
  }
}

// The attribute files of the device's subsystem; those that change without a uevent go to `live`.
void read_attributes(DeviceFolder& folder, SysfsDevice& record,
                     std::vector<HardwareTreeSources::Attribute>& live) {
  for (const SysfsAttributeSet& set : kSysfsAttributes) {
    if (set.subsystem != record.subsystem) continue;
    for (const char* name : set.names) {
      bool found = false;
      std::string value = read_attribute_at(folder.fd(), name, &found);
      // A device's attribute files come and go with the device or its driver, each counted
      // as a uevent: only those there are looked at again.
      if (found && changes_without_uevent(record.subsystem, name)) {
        live.push_back({record.path.substr(1) + "/" + name, false, value});
      }
      if (!value.empty()) record.attributes.emplace_back(name, std::move(value));
    }
  }
}

void add_link(DeviceFolder& folder, const char* name, SysfsDevice& record) {
  std::string target = folder.link(name);
  if (!target.empty()) record.attributes.emplace_back(name, std::move(target));
}

void read_edid(DeviceFolder& folder, SysfsDevice& record,
               std::vector<HardwareTreeSources::Attribute>& live) {
  bool found = false;
  std::string edid = read_edid_at(folder.fd(), "edid", &found);
  if (found) live.push_back({record.path.substr(1) + "/edid", true, edid});
  if (!edid.empty()) record.attributes.emplace_back("edid", std::move(edid));
}

// udev names its record of a device by its interface index, its device number or its name.
void add_udev_record(DeviceFolder& folder, const std::string& udev_data, const char* name,
                     SysfsDevice& record) {
  std::string dev = read_attribute_at(folder.fd(), "dev");
  if (record.subsystem == "net") {
    add_udev_properties(udev_data + "/n" + read_attribute_at(folder.fd(), "ifindex"), record);
  } else if (!dev.empty()) {
    add_udev_properties(udev_data + "/" + (record.subsystem == "block" ? "b" : "c") + dev, record);
  } else {
    add_udev_properties(udev_data + "/+" + record.subsystem + ":" + name, record);
  }
}

// One walk over the bus and class folders.
struct Scan {
  int sys_fd;
  const std::string& sys;
  const std::string& udev_data;
  bool have_udev_data;
  Hwdb& hwdb;
  std::vector<HardwareTreeSources::Attribute>& live;
  std::vector<SysfsDevice> devices;
};

SysfsDevice read_device(Scan& scan, const std::string& path, const char* subsystem,
                        const char* name) {
  SysfsDevice record;
  record.path = path;
  record.subsystem = subsystem;
  DeviceFolder folder(scan.sys_fd, scan.sys, record.path);
  read_uevent(folder, record);
  bool attributes_matter = true;
  if (record.subsystem == "acpi") {
    std::string target = folder.link("physical_node");
    attributes_matter = acpi_listed_alone(record.sysname(), !target.empty());
    if (!target.empty()) record.attributes.emplace_back("physical_node", target);
  }
  if (attributes_matter) read_attributes(folder, record, scan.live);
  if (record.subsystem == "platform") add_link(folder, "firmware_node", record);
  if (record.subsystem == "drm") read_edid(folder, record, scan.live);
  if (scan.have_udev_data) add_udev_record(folder, scan.udev_data, name, record);
  return record;
}

// The devices listed in the folder `base` below /sys ("/bus/pci/devices", "/class/net").
void scan_folder(Scan& scan, const std::string& base, const char* subsystem, bool is_class) {
  std::vector<std::string> virtual_names;
  if (is_class) virtual_names = virtual_device_names(scan.sys_fd, subsystem);
  int folder_fd = openat(scan.sys_fd, base.c_str() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  DIR* dir = fdopendir(folder_fd);
  if (!dir) {
    close(folder_fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::binary_search(virtual_names.begin(), virtual_names.end(),
                           std::string_view(entry->d_name))) {
      continue;
    }
    std::string path = link_target(scan.sys, folder_fd, base, entry->d_name);
    // Virtual devices (loop disks, ttys, bridges) are never hardware; skip them unread.
    if (path.empty() || path.starts_with("/devices/virtual/")) continue;
    SysfsDevice record = read_device(scan, path, subsystem, entry->d_name);
    scan.hwdb.add_names(record);
    scan.devices.push_back(std::move(record));
  }
  closedir(dir);
}

}  // namespace

std::string read_edid_at(int dir, const char* name, bool* found) {
  std::string edid(32768, '\0');
  ssize_t length = read_file_at(dir, name, edid.data(), edid.size(), true);
  if (found) *found = length >= 0;
  if (length <= 0) return {};
  edid.resize(static_cast<size_t>(length));
  return hex_of(edid);
}

// Every file is opened relative to a folder already open, so the kernel resolves one component at
// a time: the same walk as udev's enumeration, without its cost of resolving every path component.
std::vector<SysfsDevice> read_sysfs_devices(const std::string& sys, const std::string& udev_data,
                                            Hwdb& hwdb,
                                            std::vector<HardwareTreeSources::Attribute>& live) {
  int sys_fd = open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys_fd < 0) return {};
  Scan scan{sys_fd, sys, udev_data, access(udev_data.c_str(), X_OK) == 0, hwdb, live, {}};
  for (const char* bus : kSysfsBuses)
    scan_folder(scan, std::string("/bus/") + bus + "/devices", bus, false);
  for (const char* cls : kSysfsClasses) scan_folder(scan, std::string("/class/") + cls, cls, true);
  close(sys_fd);
  // Parents before children, as udev lists them.
  std::sort(scan.devices.begin(), scan.devices.end(),
            [](const SysfsDevice& a, const SysfsDevice& b) { return a.path < b.path; });
  return std::move(scan.devices);
}

}  // namespace probix
