// The hardware tree HKEY_LOCAL_MACHINE\Enum, synthesised from what sysfs says about the machine's
// devices.
//
// Reading and deciding are apart: the live machine reads the devices through libudev (or from a
// capture file on a captured tree) into SysfsDevice records, and everything after that (which
// records are one piece of hardware, its class, its name, its key) is pure and runs the same on a
// capture. Keys follow the Windows 95 tree: enumerator\device id\instance, for example
// PCI\VEN_8086&DEV_0D57\BUS_00&DEV_00&FUNC_0 or Network\TCPIP\0000.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/registry_tree.h"

namespace probix {

// One device as sysfs shows it. `path` is the device path below /sys ("/devices/pci0000:00/...");
// the parent of a device is the record whose path is the longest prefix of its own. Attributes
// are the sysfs files the classification reads (binary ones, such as "edid", in hex); properties
// are udev's (ID_MODEL_FROM_DATABASE and the like) where udev or its hardware database knows them.
// The links "physical_node" and "firmware_node" are kept as attributes holding the target's path.
struct SysfsDevice {
  std::string path;
  std::string subsystem;
  std::string devtype;  // read from sysfs for kSysfsTypedSubsystems alone
  std::string driver;   // from a capture; nothing is decided by it, so sysfs is not asked
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::pair<std::string, std::string>> properties;

  std::string_view sysname() const;
  std::string_view attribute(std::string_view name) const;
  std::string_view property(std::string_view name) const;
};

// What the live reader reads: the devices of these buses (/sys/bus/NAME/devices) and classes
// (/sys/class/NAME), and of each subsystem the attributes it is classified by.
inline constexpr const char* kSysfsBuses[] = {"pci", "usb",  "pnp", "platform", "acpi",
                                              "i2c", "scsi", "mmc", "virtio",   "parport"};
inline constexpr const char* kSysfsClasses[] = {"net",   "sound", "input", "tty",
                                                "block", "drm",   "nvme"};

// The subsystems whose devices are told apart by their type (DEVTYPE in the device's uevent file:
// a USB device or interface, an I2C adapter, a SCSI device, a disk or partition); the reader
// reads the uevent file of these alone, since nothing else in it decides anything.
inline constexpr std::string_view kSysfsTypedSubsystems[] = {"usb", "i2c", "scsi", "block"};

struct SysfsAttributeSet {
  std::string_view subsystem;
  std::initializer_list<const char*> names;
};

inline const SysfsAttributeSet kSysfsAttributes[] = {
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

// One device key of the tree.
struct HardwareTreeEntry {
  std::string enumerator;
  std::string device_id;
  std::string instance;
  std::string description;   // "DeviceDesc"
  std::string device_class;  // "Class"
};

// Names from the PCI and USB ID lists (the text formats of pci.ids and usb.ids). Either text may be
// empty. Lookups answer an empty text for an unknown id. Each list is indexed on its first lookup
// (safe from several threads): a machine without USB devices never reads usb.ids.
class HardwareNames {
 public:
  HardwareNames() = default;
  HardwareNames(std::string pci_ids, std::string usb_ids);
  HardwareNames(const HardwareNames&) = delete;  // the lists' indexes point into their texts
  HardwareNames& operator=(const HardwareNames&) = delete;
  // The lists installed on this host (/usr/share/misc, /usr/share/hwdata), each mapped into memory
  // on its first lookup and kept for the process: only the pages a look-up touches are ever read.
  static const HardwareNames& installed();

  std::string_view pci_vendor(unsigned vendor) const;
  std::string_view pci_device(unsigned vendor, unsigned device) const;
  // Name of a PCI class ("Host bridge"), by class and subclass; the class alone when the subclass
  // has no name of its own.
  std::string_view pci_class(unsigned class_code, unsigned subclass) const;
  std::string_view usb_vendor(unsigned vendor) const;
  std::string_view usb_device(unsigned vendor, unsigned product) const;

 private:
  struct List {
    std::string owned;  // the list when given as text
    const char* const* files =
        nullptr;  // else the installed files to map (the first found), null-ended
    mutable std::once_flag ready;
    // Set once by `prepare`: `owned` or the installed file mapped for the process's lifetime,
    // the vendors' ids and line offsets (sorted), the offset of the first "C " line.
    mutable std::string_view text;
    mutable std::vector<std::pair<unsigned, size_t>> vendors;
    mutable size_t classes = std::string::npos;
    const List& prepared() const;
    std::string_view vendor(unsigned id) const;
    std::string_view device(unsigned vendor, unsigned device) const;
  };
  List pci_;
  List usb_;
};

// Reads a capture of devices: blocks that start with "device PATH", followed by lines
// "subsystem NAME", "devtype NAME", "driver NAME", "attr NAME VALUE" and "prop NAME VALUE".
// Blank lines and lines starting with '#' are ignored. A value holds a newline as \n and a
// backslash as \\ (the pnp "id" file has one id per line). Returns false, naming the line, for a
// line that is none of these or a value with another backslash sequence.
bool parse_device_capture(std::string_view text, std::vector<SysfsDevice>& devices,
                          std::string& error);
std::string format_device_capture(const std::vector<SysfsDevice>& devices);

// The hardware: one entry per piece of hardware, in no particular order.
std::vector<HardwareTreeEntry> classify_devices(const std::vector<SysfsDevice>& devices,
                                                const HardwareNames& names);

// Whether an ACPI device is a unit of its own in the tree (no physical node, neither a "device:"
// node nor a container): its status and description matter to nothing else, so the reader reads
// them for these alone.
bool acpi_listed_alone(std::string_view sysname, bool has_physical_node);

// Network protocols (NetTrans) from /proc/net/protocols, and network file-system clients
// (NetClient) from /proc/filesystems and the names of the kernel's loadable or built-in modules.
std::vector<HardwareTreeEntry> network_protocols(std::string_view proc_net_protocols);
std::vector<HardwareTreeEntry> network_clients(std::string_view proc_filesystems,
                                               const std::vector<std::string>& modules);
// Module names ("nfs", "cifs") from the lines of modules.dep or modules.builtin.
std::vector<std::string> module_names(std::string_view modules_list);

// The monitor's name from an EDID block given in hex: the display-name descriptor, else empty.
std::string edid_monitor_name(std::string_view edid_hex);
// The EDID's manufacturer and product as a Windows monitor id ("DEL4096"); empty if malformed.
std::string edid_monitor_id(std::string_view edid_hex);

// The tree: enumerators, device ids and instances in a stable order (case-insensitive, with runs
// of digits compared as numbers). The first of two entries with the same key wins.
std::unique_ptr<RegistryTreeNode> build_hardware_tree(std::vector<HardwareTreeEntry> entries);

}  // namespace probix
