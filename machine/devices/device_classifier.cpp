// Which sysfs devices are one piece of hardware, and what the Windows 95 hardware tree calls it.
//
// A piece of hardware is a unit on a bus: a PCI function, a USB device, a Plug and Play device, a
// platform device, an ACPI device that no other bus carries, an I2C client. The functions the
// kernel builds on a unit (a network interface, a sound card, a keyboard or mouse, a serial or
// parallel port, a USB disk) are that same hardware: a unit with one function is one key with the
// function's class; a unit with several gives one key per function. Disks behind a controller and
// monitors behind a display connector are hardware of their own.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>

#include "machine/devices/device_ids.h"
#include "machine/devices/hardware_tree.h"
#include "machine/io/kernel_file.h"
#include "probix/ascii.h"

namespace probix {

namespace {

using namespace device_ids;

// A sysfs id or class attribute ("0x8086"); 0 when it is missing or malformed.
unsigned hex_value(std::string_view text) {
  return parse_hex(trimmed(text), HexPrefix::kAllowed).value_or(0);
}

std::string joined(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  return std::string(first) + " " + std::string(second);
}

enum class UnitKind { kNone, kPci, kUsb, kPnp, kPlatform, kAcpi, kI2c };

struct Function {
  const SysfsDevice* device;
  std::string device_class;
  std::string name;  // the function's own description
};

class Classifier {
 public:
  Classifier(const std::vector<SysfsDevice>& devices, const HardwareNames& names)
      : devices_(devices), names_(names) {
    for (const SysfsDevice& device : devices_) by_path_[device.path] = &device;
  }

  std::vector<HardwareTreeEntry> run();

 private:
  const SysfsDevice* find(std::string_view path) const {
    auto it = by_path_.find(std::string(path));
    return it == by_path_.end() ? nullptr : it->second;
  }
  const SysfsDevice* parent(const SysfsDevice& device) const {
    std::string_view path = device.path;
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (const SysfsDevice* found = find(path.substr(0, slash))) return found;
    }
    return nullptr;
  }
  const SysfsDevice* ancestor(const SysfsDevice& device, std::string_view subsystem,
                              std::string_view devtype = {}) const {
    for (const SysfsDevice* p = parent(device); p; p = parent(*p)) {
      if (p->subsystem == subsystem && (devtype.empty() || p->devtype == devtype)) return p;
    }
    return nullptr;
  }

  UnitKind unit_kind(const SysfsDevice& device) const;
  const SysfsDevice* unit_of(const SysfsDevice& device) const {
    for (const SysfsDevice* p = parent(device); p; p = parent(*p)) {
      if (unit_kind(*p) != UnitKind::kNone) return p;
    }
    return nullptr;
  }

  bool function_of(const SysfsDevice& device, Function& function) const;
  std::string input_class(const SysfsDevice& device) const;
  std::string port_name(const SysfsDevice& device, std::string_view device_class) const;

  // Key, class and description of a unit standing alone (an empty class leaves it out).
  void unit_key(const SysfsDevice& unit, HardwareTreeEntry& entry) const;
  std::string unit_class(const SysfsDevice& unit) const;
  std::string database_name(const SysfsDevice& unit) const;
  std::string unit_name(const SysfsDevice& unit) const;

  void add_disk(const SysfsDevice& disk, std::vector<HardwareTreeEntry>& entries) const;
  void add_monitor(const SysfsDevice& connector, std::vector<HardwareTreeEntry>& entries) const;

  const std::vector<SysfsDevice>& devices_;
  const HardwareNames& names_;
  std::map<std::string, const SysfsDevice*, std::less<>> by_path_;
};

bool virtual_device(const SysfsDevice& device) {
  return device.path.starts_with("/devices/virtual/");
}

UnitKind Classifier::unit_kind(const SysfsDevice& device) const {
  if (device.subsystem == "pci") return UnitKind::kPci;
  if (device.subsystem == "usb" && device.devtype == "usb_device") return UnitKind::kUsb;
  if (device.subsystem == "pnp") return UnitKind::kPnp;
  if (device.subsystem == "platform") return UnitKind::kPlatform;
  if (device.subsystem == "acpi") return UnitKind::kAcpi;
  if (device.subsystem == "i2c" && device.devtype != "i2c_adapter" &&
      !starts_with_digits_after(device.sysname(), "i2c-")) {
    return UnitKind::kI2c;
  }
  return UnitKind::kNone;
}

// Bit `bit` of a capabilities bitmap as the kernel prints it: words of the kernel's long in hex,
// the highest first.
bool capability(std::string_view bitmap, unsigned bit) {
  constexpr unsigned kWordBits = sizeof(long) * 8;
  std::vector<std::string_view> words;
  size_t offset = 0;
  while (offset < bitmap.size()) {
    size_t space = bitmap.find(' ', offset);
    if (space == std::string_view::npos) space = bitmap.size();
    if (space > offset) words.push_back(bitmap.substr(offset, space - offset));
    offset = space + 1;
  }
  unsigned index = bit / kWordBits;
  if (index >= words.size()) return false;
  std::string_view word = words[words.size() - 1 - index];
  unsigned long long value = parse_hex<unsigned long long>(trimmed(word)).value_or(0);
  return (value >> (bit % kWordBits)) & 1;
}

// Keyboards and mice as udev's input_id tells them: a keyboard has the keys Esc to D (codes 1 to
// 31); a mouse moves relatively on X and Y and has a left button; a touchpad reports absolute X
// and Y with a finger tool and no pen; a pointing stick says so in its properties.
std::string Classifier::input_class(const SysfsDevice& device) const {
  if (device.property("ID_INPUT_KEYBOARD") == "1") return "Keyboard";
  if (device.property("ID_INPUT_MOUSE") == "1" || device.property("ID_INPUT_TOUCHPAD") == "1" ||
      device.property("ID_INPUT_POINTINGSTICK") == "1") {
    return "Mouse";
  }
  std::string_view ev = device.attribute("capabilities/ev");
  std::string_view key = device.attribute("capabilities/key");
  std::string_view rel = device.attribute("capabilities/rel");
  std::string_view abs = device.attribute("capabilities/abs");
  constexpr unsigned kEvKey = 1, kEvRel = 2, kEvAbs = 3;
  constexpr unsigned kBtnMouse = 0x110, kBtnToolPen = 0x140, kBtnToolFinger = 0x145;
  constexpr unsigned kPropPointingStick = 5;
  if (capability(ev, kEvKey)) {
    bool all = true;
    for (unsigned code = 1; code <= 31 && all; ++code) all = capability(key, code);
    if (all) return "Keyboard";
  }
  if (capability(ev, kEvRel) && capability(rel, 0) && capability(rel, 1) &&
      capability(key, kBtnMouse)) {
    return "Mouse";
  }
  if (capability(ev, kEvAbs) && capability(abs, 0) && capability(abs, 1) &&
      capability(key, kBtnToolFinger) && !capability(key, kBtnToolPen)) {
    return "Mouse";
  }
  if (capability(device.attribute("properties"), kPropPointingStick)) return "Mouse";
  return "";
}

std::string Classifier::port_name(const SysfsDevice& device, std::string_view device_class) const {
  std::string_view name = device.sysname();
  if (device.subsystem == "parport") return "Printer port (" + std::string(name) + ")";
  if (device_class == "Modem") return "Modem (" + std::string(name) + ")";
  return "Communications port (" + std::string(name) + ")";
}

// The kernel's functions on a unit that are that unit's hardware.
bool Classifier::function_of(const SysfsDevice& device, Function& function) const {
  if (virtual_device(device)) return false;
  function.device = &device;
  std::string_view name = device.sysname();
  if (device.subsystem == "net") {
    function.device_class = "Net";
    function.name = name;
    return true;
  }
  if (device.subsystem == "sound" && starts_with_digits_after(name, "card")) {
    function.device_class = "Media";
    function.name =
        device.attribute("id").empty() ? std::string(name) : std::string(device.attribute("id"));
    return true;
  }
  if (device.subsystem == "input" && starts_with_digits_after(name, "input")) {
    function.device_class = input_class(device);
    function.name = device.attribute("name").empty() ? std::string(name)
                                                     : std::string(device.attribute("name"));
    return !function.device_class.empty();
  }
  if (device.subsystem == "parport" && starts_with_digits_after(name, "parport")) {
    function.device_class = "Ports";
    function.name = port_name(device, function.device_class);
    return true;
  }
  if (device.subsystem == "tty") {
    // The 8250 driver registers its legacy ports whether or not a UART answers; "type" 0 is
    // PORT_UNKNOWN, a port with no hardware behind it.
    if (name.starts_with("ttyS") &&
        (device.attribute("type").empty() || device.attribute("type") == "0")) {
      return false;
    }
    function.device_class = "Ports";
    // CDC ACM interfaces with an AT command protocol (1 to 6) are modems.
    if (name.starts_with("ttyACM")) {
      const SysfsDevice* interface = ancestor(device, "usb", "usb_interface");
      unsigned protocol = interface ? hex_value(interface->attribute("bInterfaceProtocol")) : 0;
      if (protocol >= 1 && protocol <= 6) function.device_class = "Modem";
    }
    function.name = port_name(device, function.device_class);
    return true;
  }
  // A USB disk is the USB device; disks behind other controllers are listed on their own.
  if (device.subsystem == "block" && device.devtype == "disk") {
    const SysfsDevice* unit = unit_of(device);
    if (!unit || unit_kind(*unit) != UnitKind::kUsb) return false;
    const SysfsDevice* scsi = ancestor(device, "scsi", "scsi_device");
    bool optical = name.starts_with("sr") || (scsi && scsi->attribute("type") == "5");
    function.device_class = optical ? "CDROM" : "DiskDrive";
    function.name =
        scsi ? joined(trimmed(scsi->attribute("vendor")), trimmed(scsi->attribute("model")))
             : std::string(name);
    return true;
  }
  return false;
}

std::string Classifier::database_name(const SysfsDevice& unit) const {
  std::string vendor(unit.property("ID_VENDOR_FROM_DATABASE"));
  std::string model(unit.property("ID_MODEL_FROM_DATABASE"));
  if (unit.subsystem == "pci") {
    unsigned vendor_id = hex_value(unit.attribute("vendor"));
    unsigned device_id = hex_value(unit.attribute("device"));
    if (vendor.empty()) vendor = names_.pci_vendor(vendor_id);
    if (model.empty()) model = names_.pci_device(vendor_id, device_id);
    if (model.empty()) {
      // What the list knows when it does not know the model: the maker and the kind of function.
      unsigned code = hex_value(unit.attribute("class"));
      model = names_.pci_class((code >> 16) & 0xFF, (code >> 8) & 0xFF);
      if (vendor.empty()) model.clear();
    }
  } else if (unit.subsystem == "usb") {
    unsigned vendor_id = hex_value(unit.attribute("idVendor"));
    unsigned product_id = hex_value(unit.attribute("idProduct"));
    if (vendor.empty()) vendor = names_.usb_vendor(vendor_id);
    if (model.empty()) model = names_.usb_device(vendor_id, product_id);
  }
  return model.empty() ? std::string() : joined(vendor, model);
}

std::string Classifier::unit_name(const SysfsDevice& unit) const {
  std::string name = database_name(unit);
  if (!name.empty()) return name;
  std::string_view sysname = unit.sysname();
  switch (unit_kind(unit)) {
    case UnitKind::kUsb: {
      std::string own =
          joined(trimmed(unit.attribute("manufacturer")), trimmed(unit.attribute("product")));
      if (!own.empty()) return own;
      break;
    }
    case UnitKind::kPnp:
      if (const KnownId* known = known_pnp_id(unit.attribute("id"))) return known->name;
      break;
    case UnitKind::kAcpi:
    case UnitKind::kPlatform: {
      std::string_view id = sysname.substr(0, sysname.find(':'));
      if (unit_kind(unit) == UnitKind::kPlatform) {
        if (const SysfsDevice* firmware = find(unit.attribute("firmware_node"))) {
          std::string_view fw = firmware->sysname();
          id = fw.substr(0, fw.find(':'));
        } else {
          id = {};
        }
      }
      if (const KnownId* known = known_id(id)) return known->name;
      if (!unit.attribute("description").empty())
        return std::string(trimmed(unit.attribute("description")));
      if (sysname == "pcspkr") return "System speaker";
      if (sysname == "rtc_cmos") return "System CMOS/real time clock";
      if (sysname == "i8042") return "Keyboard and mouse controller";
      break;
    }
    case UnitKind::kI2c:
      if (!unit.attribute("name").empty()) return std::string(trimmed(unit.attribute("name")));
      break;
    default:
      break;
  }
  return std::string(sysname);
}

void Classifier::unit_key(const SysfsDevice& unit, HardwareTreeEntry& entry) const {
  std::string_view sysname = unit.sysname();
  char id[64];
  switch (unit_kind(unit)) {
    case UnitKind::kPci:
      std::snprintf(id, sizeof id, "VEN_%04X&DEV_%04X", hex_value(unit.attribute("vendor")),
                    hex_value(unit.attribute("device")));
      entry = {"PCI", id, pci_instance(sysname), {}, {}};
      return;
    case UnitKind::kUsb:
      std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", hex_value(unit.attribute("idVendor")),
                    hex_value(unit.attribute("idProduct")));
      entry = {"USB", id, key_name(sysname), {}, {}};
      return;
    case UnitKind::kPnp:
      entry = {"BIOS", "*" + upper(first_pnp_id(unit.attribute("id"))), key_name(sysname), {}, {}};
      return;
    case UnitKind::kI2c:
      entry = {"I2C", key_name(upper(sysname)), "0000", {}, {}};
      return;
    case UnitKind::kPlatform:
      if (const SysfsDevice* firmware = find(unit.attribute("firmware_node"))) {
        std::string_view fw = firmware->sysname();
        size_t colon = fw.find(':');
        entry = {"ACPI",
                 key_name(upper(fw.substr(0, colon))),
                 colon == std::string_view::npos ? "0000" : key_name(fw.substr(colon + 1)),
                 {},
                 {}};
      } else {
        size_t dot = sysname.rfind('.');
        bool numbered =
            dot != std::string_view::npos && starts_with_digits_after(sysname.substr(dot), ".");
        entry = {"Root",
                 key_name(upper(numbered ? sysname.substr(0, dot) : sysname)),
                 numbered ? key_name(sysname.substr(dot + 1)) : "0000",
                 {},
                 {}};
      }
      return;
    case UnitKind::kAcpi: {
      size_t colon = sysname.find(':');
      entry = {"ACPI",
               key_name(upper(sysname.substr(0, colon))),
               colon == std::string_view::npos ? "0000" : key_name(sysname.substr(colon + 1)),
               {},
               {}};
      return;
    }
    case UnitKind::kNone:
      break;
  }
  entry = {"Root", "DEVICE", key_name(sysname), {}, {}};
}

// The class of a unit with no function of its own; empty to leave it out.
std::string Classifier::unit_class(const SysfsDevice& unit) const {
  switch (unit_kind(unit)) {
    case UnitKind::kPci:
      return pci_class(hex_value(unit.attribute("class")));
    case UnitKind::kUsb:
      // Hubs, and devices whose function the kernel exposes as nothing listed here.
      return "USB";
    case UnitKind::kPnp:
      return pnp_class(unit.attribute("id"));
    case UnitKind::kPlatform:
      // A platform device below a PCI function is a part of that function (intel-lpss and the
      // like split one function into several drivers).
      if (ancestor(unit, "pci")) return "";
      return software_platform_device(unit.sysname()) ? "" : "System";
    case UnitKind::kAcpi: {
      std::string_view sysname = unit.sysname();
      if (!acpi_listed_alone(sysname, !unit.attribute("physical_node").empty())) return "";
      std::string_view id = sysname.substr(0, sysname.find(':'));
      std::string_view status = unit.attribute("status");
      if (!status.empty() && (std::atoi(std::string(status).c_str()) & 1) == 0) return "";
      if (const KnownId* known = known_id(id)) return known->device_class;
      return "System";
    }
    case UnitKind::kI2c:
    case UnitKind::kNone:
      return "";
  }
  return "";
}

// Disks behind a controller: SCSI (ATA, SAS, USB bridges not seen as the disk), NVMe, MMC, virtio.
void Classifier::add_disk(const SysfsDevice& disk, std::vector<HardwareTreeEntry>& entries) const {
  std::string_view name = disk.sysname();
  HardwareTreeEntry entry;
  entry.instance = key_name(name);
  std::string model(trimmed(disk.property("ID_MODEL")));
  if (const SysfsDevice* scsi = ancestor(disk, "scsi", "scsi_device")) {
    std::string vendor(trimmed(scsi->attribute("vendor")));
    if (vendor == "ATA") vendor.clear();  // libata reports every ATA disk's vendor as "ATA"
    std::string described = joined(vendor, trimmed(scsi->attribute("model")));
    entry.enumerator = "SCSI";
    entry.device_id = key_name(described.empty() ? std::string(name) : described);
    entry.instance = key_name(scsi->sysname());
    entry.description = described;
    bool optical = name.starts_with("sr") || scsi->attribute("type") == "5";
    entry.device_class = optical ? "CDROM" : "DiskDrive";
  } else {
    const SysfsDevice* bus = parent(disk);
    std::string bus_name = bus ? upper(bus->subsystem) : std::string("ROOT");
    if (bus && bus->subsystem == "nvme") model = trimmed(bus->attribute("model"));
    if (bus && bus->subsystem == "mmc") model = trimmed(bus->attribute("name"));
    entry.enumerator = bus_name.empty() ? "ROOT" : key_name(bus_name);
    entry.device_id = key_name(model.empty() ? "DISK" : model);
    entry.description = model;
    entry.device_class = name.starts_with("sr") ? "CDROM" : "DiskDrive";
  }
  if (entry.description.empty()) entry.description = name;
  entries.push_back(std::move(entry));
}

void Classifier::add_monitor(const SysfsDevice& connector,
                             std::vector<HardwareTreeEntry>& entries) const {
  std::string_view edid = connector.attribute("edid");
  if (edid.empty()) return;
  std::string id = edid_monitor_id(edid);
  std::string name = edid_monitor_name(edid);
  entries.push_back({"MONITOR", id.empty() ? "DEFAULT_MONITOR" : id, key_name(connector.sysname()),
                     name.empty() ? std::string(connector.sysname()) : name, "Monitor"});
}

std::vector<HardwareTreeEntry> Classifier::run() {
  std::vector<HardwareTreeEntry> entries;
  // Functions, gathered by the unit that carries them, each unit's in the order met.
  std::unordered_map<const SysfsDevice*, std::vector<Function>> by_unit;
  std::vector<Function> without_unit;
  for (const SysfsDevice& device : devices_) {
    Function function;
    if (!function_of(device, function)) continue;
    const SysfsDevice* unit = unit_of(device);
    if (!unit) {
      without_unit.push_back(std::move(function));
      continue;
    }
    by_unit[unit].push_back(std::move(function));
  }

  for (const SysfsDevice& device : devices_) {
    if (virtual_device(device)) continue;
    if (device.subsystem == "block" && device.devtype == "disk") {
      const SysfsDevice* unit = unit_of(device);
      if (!unit || unit_kind(*unit) != UnitKind::kUsb) add_disk(device, entries);
      continue;
    }
    if (device.subsystem == "drm" && device.sysname().find('-') != std::string_view::npos) {
      add_monitor(device, entries);
      continue;
    }
    if (unit_kind(device) == UnitKind::kNone) continue;
    auto it = by_unit.find(&device);
    HardwareTreeEntry entry;
    unit_key(device, entry);
    if (it == by_unit.end()) {
      entry.device_class = unit_class(device);
      if (entry.device_class.empty()) continue;
      entry.description = unit_name(device);
      entries.push_back(std::move(entry));
      continue;
    }
    const std::vector<Function>& functions = it->second;
    if (functions.size() == 1) {
      const Function& function = functions.front();
      entry.device_class = function.device_class;
      bool port = function.device_class == "Ports" || function.device_class == "Modem";
      // The unit's name where a list or the USB device itself tells it, else the function's.
      std::string unit = database_name(device);
      if (unit.empty() && unit_kind(device) == UnitKind::kUsb) {
        unit =
            joined(trimmed(device.attribute("manufacturer")), trimmed(device.attribute("product")));
      }
      entry.description = port || unit.empty() ? function.name : unit;
      entries.push_back(std::move(entry));
      continue;
    }
    for (const Function& function : functions) {
      HardwareTreeEntry each = entry;
      each.instance += "&" + key_name(function.device->sysname());
      each.device_class = function.device_class;
      each.description = function.name;
      entries.push_back(std::move(each));
    }
  }

  for (const Function& function : without_unit) {
    entries.push_back({"Root", key_name(upper(function.device_class)),
                       key_name(function.device->sysname()), function.name, function.device_class});
  }
  return entries;
}

}  // namespace

bool acpi_listed_alone(std::string_view sysname, bool has_physical_node) {
  // Shown only when no other bus carries the device; "device:" nodes and containers only group.
  if (has_physical_node || sysname.starts_with("device:")) return false;
  return !acpi_container(sysname.substr(0, sysname.find(':')));
}

std::vector<HardwareTreeEntry> classify_devices(const std::vector<SysfsDevice>& devices,
                                                const HardwareNames& names) {
  return Classifier(devices, names).run();
}

}  // namespace probix
