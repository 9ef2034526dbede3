// HKEY_LOCAL_MACHINE\Enum of the live machine: the devices read from sysfs (or, on a captured
// tree, from its devices.capture file) with their model names from udev's records and hardware
// database, the network protocols and file-system clients from /proc, turned into the hardware
// tree by the pure functions of hardware_tree.h.
//
// Enumerating through libudev itself costs about 100 ms on a small virtual machine (it resolves
// every component of every path); reading the same bus and class folders directly costs a few.
// The tree is built when first asked for and kept for two seconds. Every open of a key below Enum
// asks for it, and a walk over the tree makes hundreds of opens, so building per open is out of
// the question; a control gathers its inventory once per object anyway, so the only thing a
// longer life would change is how soon a new object sees a device plugged in. Past two seconds it
// is kept for two more at a time while nothing it is read from has changed (HardwareTreeSources),
// which costs a fifth of a build (docs/devices.md).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "machine/devices/hardware_tree.h"
#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"
#include "machine/io/lazy_libraries.h"
#include "probix/ascii.h"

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

namespace {

constexpr auto kTreeLifetime = std::chrono::seconds(2);
// udev's records must have been left alone this long before their folder's time can stand for
// them: a change within the same tick of the file system's clock would not move it.
constexpr auto kSettled = std::chrono::seconds(1);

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

constexpr std::string_view kProperties[] = {
    "ID_VENDOR_FROM_DATABASE", "ID_MODEL_FROM_DATABASE", "ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE",
    "ID_INPUT_TOUCHPAD",       "ID_INPUT_POINTINGSTICK", "ID_VENDOR",         "ID_MODEL"};

// A file below the folder `dir` is open on, up to `size` bytes; the count read, -1 when it cannot
// be read. A text attribute comes whole in one read; a binary one (`whole`) may come in pieces.
ssize_t read_at(int dir, const char* name, char* buffer, size_t size, bool whole = false) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < size) {
    ssize_t length = read(fd, buffer + total, size - total);
    if (length <= 0) break;
    total += static_cast<size_t>(length);
    if (!whole) break;
  }
  close(fd);
  return static_cast<ssize_t>(total);
}

// A small sysfs file below `dir`, without its trailing newline; empty when it cannot be read.
// `found` tells whether the file could be opened.
std::string read_attribute(int dir, const char* name, bool* found = nullptr) {
  char buffer[4096];
  ssize_t length = read_at(dir, name, buffer, sizeof buffer);
  if (found) *found = length >= 0;
  if (length <= 0) return {};
  std::string text(buffer, static_cast<size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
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
  size_t offset = 0;
  while (offset < text.size()) {
    size_t end = text.find('\n', offset);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(offset, end - offset);
    offset = end + 1;
    if (!line.starts_with("E:")) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(2, equals - 2);
    if (std::find(std::begin(kProperties), std::end(kProperties), name) != std::end(kProperties)) {
      record.properties.emplace_back(std::string(name), std::string(line.substr(equals + 1)));
    }
  }
}

// udev's hardware database, opened through libudev on the first device that needs a name from it.
// libudev reads its compiled database from the first of these files that exists; where none does,
// udev_hwdb_new has nothing to open, so neither libudev nor its context is loaded for it.
class Hwdb {
 public:
  Hwdb() = default;
  Hwdb(const Hwdb&) = delete;
  Hwdb& operator=(const Hwdb&) = delete;
  ~Hwdb() {
    if (hwdb_) lib_->udev_hwdb_unref(hwdb_);
    if (context_) lib_->udev_unref(context_);
  }

  // The files libudev looks for its database in, in its order.
  static constexpr const char* kFiles[] = {
      "/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
      "/lib/systemd/hwdb/hwdb.bin", "/lib/udev/hwdb.bin", "/usr/lib/udev/hwdb.bin"};

  static bool installed() {
    for (const char* path : kFiles) {
      if (access(path, F_OK) == 0 || errno != ENOENT) return true;
    }
    return false;
  }

  // Model names where udev's own records do not carry them: no udev daemon, as in containers, but
  // the database file is installed.
  void add_names(SysfsDevice& record) {
    if (!record.property("ID_MODEL_FROM_DATABASE").empty()) return;
    char modalias[64] = {};
    auto id = [&](std::string_view name) {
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
      if ((name == "ID_VENDOR_FROM_DATABASE" || name == "ID_MODEL_FROM_DATABASE") && value &&
          record.property(name).empty()) {
        record.properties.emplace_back(std::string(name), value);
      }
    }
  }

 private:
  bool open() {
    if (!tried_) {
      tried_ = true;
      lib_ = installed() ? lazy::udev() : nullptr;
      context_ = lib_ ? lib_->udev_new() : nullptr;
      hwdb_ = context_ ? lib_->udev_hwdb_new(context_) : nullptr;
    }
    return hwdb_ != nullptr;
  }

  bool tried_ = false;
  const lazy::Udev* lib_ = nullptr;
  udev* context_ = nullptr;
  udev_hwdb* hwdb_ = nullptr;
};

// A connector's EDID below `dir`, in hex; empty when there is none.
std::string read_edid(int dir, const char* name, bool* found = nullptr) {
  std::string edid(32768, '\0');
  ssize_t length = read_at(dir, name, edid.data(), edid.size(), true);
  if (found) *found = length >= 0;
  if (length <= 0) return {};
  edid.resize(static_cast<size_t>(length));
  return hex_of(edid);
}

// Attributes that can change while the kernel counts no uevent: ACPI's status (the firmware's
// _STA, evaluated at each read), a serial port's type (setserial rewrites it), a sound card's id
// (writable) and a connector's EDID (renewed by any probe of the connector). Every other attribute
// the tree is made of is fixed while its device exists.
bool changes_without_uevent(std::string_view subsystem, std::string_view name) {
  return (subsystem == "acpi" && name == "status") || (subsystem == "tty" && name == "type") ||
         (subsystem == "sound" && name == "id");
}

// The devices of the buses and classes the tree is made of, read from sysfs under `sys` (the
// folder mounted at /sys): the same walk as udev's enumeration, without its cost of resolving
// every path component.
std::vector<SysfsDevice> read_sysfs_devices(const std::string& sys, const std::string& udev_data,
                                            Hwdb& hwdb,
                                            std::vector<HardwareTreeSources::Attribute>& live) {
  std::vector<SysfsDevice> devices;
  int sys_fd = open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys_fd < 0) return devices;
  bool have_udev_data = access(udev_data.c_str(), X_OK) == 0;
  // `base` is the folder below /sys ("/bus/pci/devices"); every file is opened relative to a
  // folder already open, so the kernel resolves one component at a time.
  auto scan = [&](const std::string& base, const char* subsystem, bool is_class) {
    // A class's virtual devices sit in /sys/devices/virtual/CLASS under their own names (names are
    // unique within a class): one listing spares a readlink for each of them (most ttys).
    std::vector<std::string> virtual_names;
    if (is_class) {
      std::string virtual_folder = std::string("devices/virtual/") + subsystem;
      int virtual_fd = openat(sys_fd, virtual_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* listing = virtual_fd < 0 ? nullptr : fdopendir(virtual_fd)) {
        while (dirent* entry = readdir(listing)) {
          if (entry->d_name[0] != '.') virtual_names.emplace_back(entry->d_name);
        }
        closedir(listing);
      } else if (virtual_fd >= 0) {
        close(virtual_fd);
      }
      std::sort(virtual_names.begin(), virtual_names.end());
    }
    int folder_fd = openat(sys_fd, base.c_str() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
      std::string path = link_target(sys, folder_fd, base, entry->d_name);
      // Virtual devices (loop disks, ttys, bridges) are never hardware; skip them unread.
      if (path.empty() || path.starts_with("/devices/virtual/")) continue;
      // The device's folder, opened the first time a file in it is read; a link read before that
      // is read through its path (most ACPI nodes need nothing else). A link to a missing folder
      // still names a device, one without attributes: every read below then fails.
      constexpr int kNotOpened = -2;
      int device_fd = kNotOpened;
      auto device = [&] {
        if (device_fd == kNotOpened) {
          device_fd = openat(sys_fd, path.c_str() + 1, O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        return device_fd;
      };
      auto device_link = [&](const char* name) {
        if (device_fd != kNotOpened) return link_target(sys, device_fd, path, name);
        std::string file = path.substr(1) + "/" + name;
        return link_target(sys, sys_fd, path, file.c_str());
      };
      SysfsDevice record;
      record.path = path;
      record.subsystem = subsystem;
      char uevent_text[4096];
      ssize_t uevent_length = -1;
      if (std::find(std::begin(kSysfsTypedSubsystems), std::end(kSysfsTypedSubsystems),
                    record.subsystem) != std::end(kSysfsTypedSubsystems)) {
        uevent_length = read_at(device(), "uevent", uevent_text, sizeof uevent_text);
      }
      std::string_view uevent(uevent_text, uevent_length > 0 ? size_t(uevent_length) : 0);
      for (size_t offset = 0; offset < uevent.size();) {
        size_t end = uevent.find('\n', offset);
        if (end == std::string::npos) end = uevent.size();
        std::string_view line = uevent.substr(offset, end - offset);
        offset = end + 1;
        if (line.starts_with("DEVTYPE=")) record.devtype = line.substr(8);
        if (line.starts_with("DRIVER=")) record.driver = line.substr(7);
      }
      bool attributes_matter = true;
      if (record.subsystem == "acpi") {
        std::string target = device_link("physical_node");
        attributes_matter = acpi_listed_alone(record.sysname(), !target.empty());
        if (!target.empty()) record.attributes.emplace_back("physical_node", target);
      }
      for (const SysfsAttributeSet& set : kSysfsAttributes) {
        if (set.subsystem != record.subsystem || !attributes_matter) continue;
        for (const char* name : set.names) {
          bool found = false;
          std::string value = read_attribute(device(), name, &found);
          // A device's attribute files come and go with the device or its driver, each counted
          // as a uevent: only those there are looked at again.
          if (found && changes_without_uevent(record.subsystem, name)) {
            live.push_back({path.substr(1) + "/" + name, false, value});
          }
          if (!value.empty()) record.attributes.emplace_back(name, std::move(value));
        }
      }
      if (record.subsystem == "platform") {
        std::string target = device_link("firmware_node");
        if (!target.empty()) record.attributes.emplace_back("firmware_node", target);
      }
      if (record.subsystem == "drm") {
        bool found = false;
        std::string edid = read_edid(device(), "edid", &found);
        if (found) live.push_back({path.substr(1) + "/edid", true, edid});
        if (!edid.empty()) record.attributes.emplace_back("edid", std::move(edid));
      }
      if (have_udev_data) {
        std::string dev = read_attribute(device(), "dev");
        std::string name = entry->d_name;
        if (record.subsystem == "net") {
          add_udev_properties(udev_data + "/n" + read_attribute(device(), "ifindex"), record);
        } else if (!dev.empty()) {
          add_udev_properties(udev_data + "/" + (record.subsystem == "block" ? "b" : "c") + dev,
                              record);
        } else {
          add_udev_properties(udev_data + "/+" + record.subsystem + ":" + name, record);
        }
      }
      if (device_fd >= 0) close(device_fd);
      hwdb.add_names(record);
      devices.push_back(std::move(record));
    }
    closedir(dir);
  };
  for (const char* bus : kSysfsBuses) scan(std::string("/bus/") + bus + "/devices", bus, false);
  for (const char* cls : kSysfsClasses) scan(std::string("/class/") + cls, cls, true);
  close(sys_fd);
  // Parents before children, as udev lists them.
  std::sort(devices.begin(), devices.end(),
            [](const SysfsDevice& a, const SysfsDevice& b) { return a.path < b.path; });
  return devices;
}

// Appends a file's identity and times to `stamp` ("-" when it is missing); its time of change.
timespec add_stat(std::string& stamp, const char* path) {
  struct stat st;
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

// Whether the attributes that change without a uevent still read as the build read them.
bool attributes_unchanged(const std::string& sys,
                          const std::vector<HardwareTreeSources::Attribute>& list) {
  if (list.empty()) return true;
  int sys_fd = open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys_fd < 0) return false;
  bool same = true;
  for (const HardwareTreeSources::Attribute& attribute : list) {
    const char* file = attribute.file.c_str();
    std::string value = attribute.edid ? read_edid(sys_fd, file) : read_attribute(sys_fd, file);
    if (value != attribute.value) {
      same = false;
      break;
    }
  }
  close(sys_fd);
  return same;
}

}  // namespace

std::shared_ptr<const RegistryNode> LiveMachine::hardware_tree() {
  std::lock_guard lock(hardware_tree_mutex_);
  auto now = std::chrono::steady_clock::now();
  if (hardware_tree_ && now - hardware_tree_built_ < kTreeLifetime) {
    return hardware_tree_;
  }

  std::string release;
  if (host_root_) {
    struct utsname uts;
    if (uname(&uts) == 0) release = uts.release;
  } else {
    release = read_file(under_root("/proc/sys/kernel/osrelease"));
    while (!release.empty() && release.back() == '\n') release.pop_back();
  }
  std::string protocols = read_file(under_root("/proc/net/protocols"));
  std::string filesystems = read_file(under_root("/proc/filesystems"));

  // A captured tree may carry its devices as a capture file instead of a sysfs tree.
  std::string capture = host_root_ ? std::string() : read_file(under_root("/devices.capture"));

  // The stamp is taken before the devices are read (the /proc texts above are in it as read), so
  // that a change while the tree is built shows at the next look. A root without a uevent count
  // (a captured tree) is read afresh every two seconds.
  auto sources = std::make_shared<HardwareTreeSources>();
  bool settled = false;
  std::string sys = under_root("/sys").string();
  if (capture.empty()) {
    sources->stamp = read_file(under_root("/sys/kernel/uevent_seqnum"));
  }
  if (!sources->stamp.empty()) {
    std::string udev_data = under_root("/run/udev/data").string();
    timespec changed = add_stat(sources->stamp, udev_data.c_str());
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    settled = std::chrono::seconds(changed.tv_sec) + std::chrono::nanoseconds(changed.tv_nsec) +
                  kSettled <=
              std::chrono::seconds(wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec);
    for (const char* file : Hwdb::kFiles) add_stat(sources->stamp, file);
    for (const char* list : {"modules.dep", "modules.builtin"}) {
      add_stat(sources->stamp, under_root("/lib/modules/" + release + "/" + list).string().c_str());
    }
    sources->stamp += "|" + release + "|" + protocols + "|" + filesystems;
    // Nothing the tree is made of changed: keep it for another two seconds.
    if (hardware_tree_ && hardware_tree_sources_ &&
        hardware_tree_sources_->stamp == sources->stamp &&
        attributes_unchanged(sys, hardware_tree_sources_->attributes)) {
      hardware_tree_built_ = now;
      return hardware_tree_;
    }
  }

  std::vector<SysfsDevice> devices;
  if (!capture.empty()) {
    // A capture that cannot be read in full describes no machine: no tree rather than part of one.
    std::string error;
    if (!parse_device_capture(capture, devices, error)) {
      hardware_tree_ = nullptr;
      hardware_tree_sources_ = nullptr;
      return nullptr;
    }
  } else {
    Hwdb hwdb;
    devices =
        read_sysfs_devices(sys, under_root("/run/udev/data").string(), hwdb, sources->attributes);
  }
  std::vector<HardwareTreeEntry> entries = classify_devices(devices, HardwareNames::installed());

  std::vector<std::string> modules;
  if (!release.empty()) {
    for (const char* list : {"modules.dep", "modules.builtin"}) {
      std::vector<std::string> names =
          module_names(read_file(under_root("/lib/modules/" + release + "/" + list)));
      modules.insert(modules.end(), names.begin(), names.end());
    }
  }
  for (HardwareTreeEntry& entry : network_protocols(protocols)) entries.push_back(std::move(entry));
  for (HardwareTreeEntry& entry : network_clients(filesystems, modules)) {
    entries.push_back(std::move(entry));
  }

  hardware_tree_ = build_hardware_tree(std::move(entries));
  hardware_tree_built_ = now;
  hardware_tree_sources_ = settled ? std::move(sources) : nullptr;
  return hardware_tree_;
}

}  // namespace probix
