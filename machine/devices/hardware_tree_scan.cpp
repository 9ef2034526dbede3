// HKEY_LOCAL_MACHINE\Enum of the live machine: the devices read from sysfs (sysfs_devices.h) or,
// on a captured tree, from its devices.capture file, with their model names from udev's records
// and hardware database, the network protocols and file-system clients from /proc, turned into
// the hardware tree by the pure functions of hardware_tree.h.
//
// The tree is built when first asked for and kept for two seconds. Every open of a key below Enum
// asks for it, and a walk over the tree makes hundreds of opens, so building per open is out of
// the question; a control gathers its inventory once per object anyway, so the only thing a
// longer life would change is how soon a new object sees a device plugged in. Past two seconds it
// is kept for two more at a time while nothing it is read from has changed (HardwareTreeSources),
// which costs a fifth of a build (docs/devices.md).
#include <sys/utsname.h>
#include <time.h>

#include <chrono>
#include <optional>

#include "machine/devices/hardware_tree.h"
#include "machine/devices/hardware_tree_sources.h"
#include "machine/devices/hwdb.h"
#include "machine/devices/sysfs_devices.h"
#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"

namespace probix {

namespace {

constexpr auto kTreeLifetime = std::chrono::seconds(2);
// udev's records must have been left alone this long before their folder's time can stand for
// them: a change within the same tick of the file system's clock would not move it.
constexpr auto kSettled = std::chrono::seconds(1);

// The texts of /proc a tree is built from besides its devices.
struct KernelTexts {
  std::string release;
  std::string protocols;
  std::string filesystems;
};

KernelTexts read_kernel_texts(const LiveMachine& machine, bool host) {
  KernelTexts texts;
  if (host) {
    struct utsname uts;
    if (uname(&uts) == 0) texts.release = uts.release;
  } else {
    texts.release = read_file(machine.under_root("/proc/sys/kernel/osrelease"));
    while (!texts.release.empty() && texts.release.back() == '\n') texts.release.pop_back();
  }
  texts.protocols = read_file(machine.under_root("/proc/net/protocols"));
  texts.filesystems = read_file(machine.under_root("/proc/filesystems"));
  return texts;
}

std::filesystem::path module_list(const LiveMachine& machine, const std::string& release,
                                  const char* list) {
  return machine.under_root("/lib/modules/" + release + "/" + list);
}

bool long_enough_ago(timespec changed) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return std::chrono::seconds(changed.tv_sec) + std::chrono::nanoseconds(changed.tv_nsec) +
             kSettled <=
         std::chrono::seconds(wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec);
}

// Completes the stamp of `sources`, which starts with the uevent count. True when udev's records
// have settled, so that the stamp can stand for them.
bool stamp_sources(const LiveMachine& machine, const KernelTexts& texts,
                   HardwareTreeSources& sources) {
  std::string udev_data = machine.under_root("/run/udev/data").string();
  bool settled = long_enough_ago(add_stat(sources.stamp, udev_data.c_str()));
  for (const char* file : Hwdb::kFiles) add_stat(sources.stamp, file);
  for (const char* list : {"modules.dep", "modules.builtin"}) {
    add_stat(sources.stamp, module_list(machine, texts.release, list).string().c_str());
  }
  sources.stamp += "|" + texts.release + "|" + texts.protocols + "|" + texts.filesystems;
  return settled;
}

// A capture that cannot be read in full describes no machine: no devices rather than part of them.
std::optional<std::vector<SysfsDevice>> read_devices(const LiveMachine& machine,
                                                     const std::string& capture,
                                                     const std::string& sys,
                                                     HardwareTreeSources& sources) {
  std::vector<SysfsDevice> devices;
  if (!capture.empty()) {
    std::string error;
    if (!parse_device_capture(capture, devices, error)) return std::nullopt;
    return devices;
  }
  Hwdb hwdb;
  return read_sysfs_devices(sys, machine.under_root("/run/udev/data").string(), hwdb,
                            sources.attributes);
}

// The tree's entries: the devices classified, then the network protocols and clients.
std::vector<HardwareTreeEntry> tree_entries(const LiveMachine& machine, const KernelTexts& texts,
                                            const std::vector<SysfsDevice>& devices) {
  std::vector<HardwareTreeEntry> entries = classify_devices(devices, HardwareNames::installed());
  std::vector<std::string> modules;
  if (!texts.release.empty()) {
    for (const char* list : {"modules.dep", "modules.builtin"}) {
      std::vector<std::string> names =
          module_names(read_file(module_list(machine, texts.release, list)));
      modules.insert(modules.end(), names.begin(), names.end());
    }
  }
  for (HardwareTreeEntry& entry : network_protocols(texts.protocols)) {
    entries.push_back(std::move(entry));
  }
  for (HardwareTreeEntry& entry : network_clients(texts.filesystems, modules)) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::shared_ptr<const RegistryNode> LiveMachine::hardware_tree() {
  std::lock_guard lock(hardware_tree_mutex_);
  auto now = std::chrono::steady_clock::now();
  if (hardware_tree_ && now - hardware_tree_built_ < kTreeLifetime) return hardware_tree_;

  KernelTexts texts = read_kernel_texts(*this, host_root_);
  // A captured tree may carry its devices as a capture file instead of a sysfs tree.
  std::string capture = host_root_ ? std::string() : read_file(under_root("/devices.capture"));
  std::string sys = under_root("/sys").string();

  // The stamp is taken before the devices are read (the /proc texts above are in it as read), so
  // that a change while the tree is built shows at the next look. A root without a uevent count
  // (a captured tree) is read afresh every two seconds.
  auto sources = std::make_shared<HardwareTreeSources>();
  if (capture.empty()) sources->stamp = read_file(under_root("/sys/kernel/uevent_seqnum"));
  bool settled = false;
  if (!sources->stamp.empty()) {
    settled = stamp_sources(*this, texts, *sources);
    // Nothing the tree is made of changed: keep it for another two seconds.
    if (hardware_tree_ && hardware_tree_sources_ &&
        hardware_tree_sources_->stamp == sources->stamp &&
        attributes_unchanged(sys, hardware_tree_sources_->attributes)) {
      hardware_tree_built_ = now;
      return hardware_tree_;
    }
  }

  std::optional<std::vector<SysfsDevice>> devices = read_devices(*this, capture, sys, *sources);
  if (!devices) {
    hardware_tree_ = nullptr;
    hardware_tree_sources_ = nullptr;
    return nullptr;
  }
  hardware_tree_ = build_hardware_tree(tree_entries(*this, texts, *devices));
  hardware_tree_built_ = now;
  hardware_tree_sources_ = settled ? std::move(sources) : nullptr;
  return hardware_tree_;
}

}  // namespace probix
