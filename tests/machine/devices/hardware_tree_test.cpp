// The hardware tree HKEY_LOCAL_MACHINE\Enum: what sysfs devices become, on captured devices, on a
// captured laptop and on this host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "machine/devices/hardware_tree.h"
#include "machine/live/live_machine.h"
#include "test_support.h"

using namespace probix;
using namespace probix::testing;

namespace {

struct Device {
  std::string key;  // enumerator\device id\instance
  std::string description;
  std::string device_class;
};

std::string value_text(const RegistryNode& node, std::string_view name) {
  DWORD type = 0;
  std::string bytes;
  if (!node.read_value(name, type, bytes)) return "<none>";
  // Only one terminating NUL is dropped, so a string value stored as "Mouse\0" compares equal to
  // "Mouse".
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// The device keys in the order a walk meets them.
std::vector<Device> walk(const RegistryNode& root) {
  // Only nodes exactly three levels below the root become entries. An enumerator or device-id key
  // without children adds nothing. The order is the nodes' own subkey index order, so every test
  // that compares lists in order depends on how build_hardware_tree sorts its keys.
  std::vector<Device> devices;
  for (size_t i = 0; i < root.subkey_count(); ++i) {
    const RegistryNode& level1 = *root.subkey(i);
    for (size_t j = 0; j < level1.subkey_count(); ++j) {
      const RegistryNode& level2 = *level1.subkey(j);
      for (size_t k = 0; k < level2.subkey_count(); ++k) {
        // For example "PCI", "VEN_8086&DEV_9A49" and "BUS_00&DEV_02&FUNC_0" give
        // "PCI\VEN_8086&DEV_9A49\BUS_00&DEV_02&FUNC_0", the form the key cases below look up.
        std::string key = std::string(root.subkey_name(i)) + "\\" +
                          std::string(level1.subkey_name(j)) + "\\" +
                          std::string(level2.subkey_name(k));
        devices.push_back({key, value_text(*level2.subkey(k), "DeviceDesc"),
                           value_text(*level2.subkey(k), "Class")});
      }
    }
  }
  return devices;
}

// Keeps walk order and duplicates, and compares the class exactly, case included. No match gives
// an empty vector, which is how the cases expect a class to be absent.
std::vector<std::string> of_class(const std::vector<Device>& devices, std::string_view cls) {
  std::vector<std::string> found;
  for (const Device& device : devices) {
    if (device.device_class == cls) found.push_back(device.description);
  }
  return found;
}

// First exact, case-sensitive match, or null. The pointer points into the caller's vector, so it
// stays valid only while that vector lives and is not resized.
const Device* find_key(const std::vector<Device>& devices, std::string_view key) {
  for (const Device& device : devices) {
    if (device.key == key) return &device;
  }
  return nullptr;
}

// EXPECT rather than ASSERT: a parse failure is reported with the parser's own message, but the
// test goes on with whatever devices were filled in.
std::vector<SysfsDevice> capture(std::string_view text) {
  std::vector<SysfsDevice> devices;
  std::string error;
  EXPECT_TRUE(parse_device_capture(text, devices, error)) << error;
  return devices;
}

// The whole path from capture text to flat list: parse the records, classify them against the id
// lists, build the registry tree, then walk it.
std::vector<Device> tree_of(std::string_view capture_text, const HardwareNames& names) {
  return walk(*build_hardware_tree(classify_devices(capture(capture_text), names)));
}

// A missing or unreadable file gives an empty string, not an error. Any failure then shows up in
// the parse or in the expected devices.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Just the ids of the captured laptop, in the lists' own format.
const HardwareNames& laptop_names() {
  // Built once on first use and shared by every test that calls it. The first string is the PCI
  // list and the second the USB list. Vendor lines start in column one, device lines take one tab,
  // subsystem lines two tabs, and "C" lines open a class whose subclasses take one tab.
  static const HardwareNames names(
      "# pci.ids\n"
      "144d  Samsung Electronics Co Ltd\n"
      "\ta809  NVMe SSD Controller 980\n"
      "8086  Intel Corporation\n"
      "\t9a14  11th Gen Core Processor Host Bridge/DRAM Registers\n"
      "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
      "\t\t17aa 22d8  ThinkPad X1 Carbon Gen 9\n"
      "\ta0c8  Tiger Lake-LP Smart Sound Technology Audio Controller\n"
      "\ta0e8  Tiger Lake-LP Serial IO I2C Controller #0\n"
      "\ta0ed  Tiger Lake-LP USB 3.2 Gen 2x1 xHCI Host Controller\n"
      "\ta0f0  Wi-Fi 6 AX201\n"
      "C 06  Bridge\n"
      "\t00  Host bridge\n"
      "\t04  PCI bridge\n",
      "04f2  Chicony Electronics Co., Ltd\n"
      "\tb604  Integrated Camera (1280x720@30)\n"
      "0e8d  MediaTek Inc.\n"
      "\t1887  Slim Portable DVD Writer\n"
      "1d6b  Linux Foundation\n"
      "\t0002  2.0 root hub\n"
      "\t0003  3.0 root hub\n");
  return names;
}

// Compares, class by class, the descriptions the captured laptop gives in walk order. For most
// classes this also pins how many keys the class has.
TEST(HardwareTree, CapturedLaptopByClass) {
  std::vector<Device> devices =
      tree_of(read_file(test_data("hosts/laptop/devices.capture")), laptop_names());
  struct Case {
    const char* device_class;
    std::vector<std::string> descriptions;  // in walk order
  };
  // An empty description list means the capture must give no key of that class at all, as for the
  // floppy controller, ports and modems here.
  const Case cases[] = {
      {"Keyboard", {"AT Translated Set 2 keyboard"}},
      {"Mouse", {"ELAN0670:00 04F3:3150 Touchpad"}},
      {"Display", {"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]"}},
      // The panel's EDID names no product; the connector's own name stands in.
      {"Monitor", {"card0-eDP-1", "DELL U2419H"}},
      {"Media", {"Intel Corporation Tiger Lake-LP Smart Sound Technology Audio Controller"}},
      {"Net", {"Intel Corporation Wi-Fi 6 AX201"}},
      {"CDROM", {"MediaTek Inc. Slim Portable DVD Writer"}},
      {"DiskDrive", {"Samsung SSD 980 1TB"}},
      {"hdc", {"Samsung Electronics Co Ltd NVMe SSD Controller 980"}},
      {"fdc", {}},
      {"Ports", {}},
      {"Modem", {}},
      {"NetTrans", {"TCP/IP", "TCP/IP version 6"}},
      {"NetClient", {"Client for Microsoft Networks (SMB/CIFS)", "NFS client"}},
      {"USB",
       {"Linux Foundation 2.0 root hub", "Linux Foundation 3.0 root hub",
        "Chicony Electronics Co., Ltd Integrated Camera (1280x720@30)"}},
  };
  // NetTrans and NetClient come from /proc, not from the devices: checked on the whole tree below.
  for (const Case& c : cases) {
    // starts_with also matches "Net", so the second test keeps the network adapter class and skips
    // only NetTrans and NetClient. Those two come from files the capture does not carry.
    if (std::string_view(c.device_class).starts_with("Net") && c.device_class != std::string("Net"))
      continue;
    EXPECT_EQ(of_class(devices, c.device_class), c.descriptions) << c.device_class;
  }
  // System entries are checked by membership, because their walk order mixes several enumerators.
  // The size check below then pins the count at the ten expected names, so no extra system key can
  // slip in unnoticed.
  std::vector<std::string> system = of_class(devices, "System");
  for (const char* expected :
       {"Intel Corporation 11th Gen Core Processor Host Bridge/DRAM Registers",
        "Intel Corporation PCI bridge",  // the list knows the maker and the kind, not the model
        "Intel Corporation Tiger Lake-LP USB 3.2 Gen 2x1 xHCI Host Controller",
        "Intel Corporation Tiger Lake-LP Serial IO I2C Controller #0", "System speaker",
        "Motherboard resources", "System CMOS/real time clock", "Power button", "AC adapter",
        "Battery"}) {
    EXPECT_NE(std::find(system.begin(), system.end(), expected), system.end()) << expected;
  }
  // Each absent name is checked against every description, whatever its class, so it may not turn
  // up under another class either.
  for (const char* absent : {"Lid switch", "PCI Express root complex", "i2c_designware.0",
                             "serial8250", "Communications port (ttyS0)"}) {
    for (const Device& device : devices) EXPECT_NE(device.description, absent) << device.key;
  }
  EXPECT_EQ(system.size(), 10u);
}

// Reads the same laptop through LiveMachine's host folder. That adds the /proc-derived protocol
// and client keys the bare capture lacks, and exercises the cached shared tree.
TEST(HardwareTree, CapturedLaptopThroughTheLiveMachine) {
  LiveMachine laptop(test_data("hosts/laptop"));
  std::shared_ptr<const RegistryNode> tree = laptop.hardware_tree();
  ASSERT_NE(tree, nullptr);
  std::vector<Device> devices = walk(*tree);
  EXPECT_EQ(of_class(devices, "NetTrans"),
            (std::vector<std::string>{"TCP/IP", "TCP/IP version 6"}));
  // NFS and CIFS as modules of the running kernel; neither is registered yet.
  EXPECT_EQ(of_class(devices, "NetClient"),
            (std::vector<std::string>{"Client for Microsoft Networks (SMB/CIFS)", "NFS client"}));
  // Only counts here; the descriptions of these classes are pinned by the capture-only test.
  for (const char* cls : {"Keyboard", "Mouse", "Display", "Media", "Net", "CDROM", "DiskDrive"}) {
    EXPECT_EQ(of_class(devices, cls).size(), 1u) << cls;
  }
  // Two monitor keys, the internal panel and the external display. Straight after, a second
  // hardware_tree call must hand back the same pointer, which shows the machine caches the built
  // tree.
  EXPECT_EQ(of_class(devices, "Monitor").size(), 2u);
  // Kept, not rebuilt, for the next open.
  EXPECT_EQ(laptop.hardware_tree(), tree);
}

// The kernel's pnp "id" file holds the device's own id and its compatible ids, one per line.
TEST(HardwareTree, PlugAndPlayNodesWithCompatibleIds) {
  // The host folder's pnp id files carry several lines. The first is the device's own id and the
  // rest are compatible ids.
  LiveMachine laptop(test_data("hosts/laptop-pnp-compatible-ids"));
  std::shared_ptr<const RegistryNode> tree = laptop.hardware_tree();
  ASSERT_NE(tree, nullptr);
  std::vector<Device> devices = walk(*tree);
  struct Case {
    const char* key;
    const char* description;  // null: not in the tree
    const char* device_class;
  };
  // The instance after the id is the pnp node's name, for example "00:01". The last case has no
  // known id of either kind, so it falls back to its node name as description.
  const Case cases[] = {
      {"BIOS\\*PNP0C02\\00:00", "Motherboard resources", "System"},
      // Keyed by its own id, classified and named by its compatible one.
      {"BIOS\\*INT3F0D\\00:01", "Motherboard resources", "System"},
      {"BIOS\\*PNP0B00\\00:02", "System CMOS/real time clock", "System"},
      // Keyboard and touchpad are listed from their input devices, not as system devices.
      {"BIOS\\*LEN0071\\00:03", nullptr, nullptr},
      {"BIOS\\*LEN2054\\00:04", nullptr, nullptr},
      {"BIOS\\*LEN0268\\00:05", "00:05", "System"},
  };
  // A null description means the key must be missing. ASSERT ends the whole test on a missing key,
  // which guards the dereferences below.
  for (const Case& c : cases) {
    const Device* device = find_key(devices, c.key);
    if (!c.description) {
      EXPECT_EQ(device, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(device, nullptr) << c.key;
    EXPECT_EQ(device->description, c.description) << c.key;
    EXPECT_EQ(device->device_class, c.device_class) << c.key;
  }
  EXPECT_EQ(of_class(devices, "Keyboard"),
            (std::vector<std::string>{"AT Translated Set 2 keyboard"}));
  EXPECT_EQ(of_class(devices, "Mouse"), (std::vector<std::string>{"SynPS/2 Synaptics TouchPad"}));
  // Multi-line id files must be split: if the whole file were used as the device id, a newline
  // would end up inside a key.
  for (const Device& device : devices) {
    EXPECT_EQ(device.key.find('\n'), std::string::npos) << device.key;
  }
}

// A capture that does not parse in full is no machine: no tree rather than the part before the
// fault.
TEST(HardwareTree, CaptureThatDoesNotParseGivesNoTree) {
  // The first record is complete and only the last line is bad. The expected null shows that the
  // valid part is not kept. The temporary ofstream is closed at the end of its statement, before
  // LiveMachine reads the file.
  std::filesystem::path root = temp_dir() / "broken-capture";
  std::filesystem::create_directories(root);
  std::ofstream(root / "devices.capture") << "device /devices/pnp0/00:00\nsubsystem pnp\n"
                                          << "attr id PNP0c02\n\nbogus line\n";
  LiveMachine broken(root);
  EXPECT_EQ(broken.hardware_tree(), nullptr);
}

// Key shapes per enumerator. PCI keys carry vendor and device in upper-case hex with bus, device
// and function as instance. USB keys carry vendor and product with the port path as instance.
// Monitors are keyed by EDID id and connector, pnp nodes by "*" plus their id.
TEST(HardwareTree, KeysInTheStyleOfTheWindows95Tree) {
  std::vector<Device> devices =
      tree_of(read_file(test_data("hosts/laptop/devices.capture")), laptop_names());
  struct Case {
    const char* key;
    const char* device_class;
  };
  const Case cases[] = {
      {"PCI\\VEN_8086&DEV_9A49\\BUS_00&DEV_02&FUNC_0", "Display"},
      {"PCI\\VEN_8086&DEV_A0F0\\BUS_00&DEV_14&FUNC_3", "Net"},
      {"PCI\\VEN_144D&DEV_A809\\BUS_04&DEV_00&FUNC_0", "hdc"},
      {"USB\\VID_0E8D&PID_1887\\2-1", "CDROM"},
      {"NVME\\Samsung_SSD_980_1TB\\nvme0n1", "DiskDrive"},
      {"MONITOR\\DELD0A5\\card0-HDMI-A-1", "Monitor"},
      {"MONITOR\\BOE0974\\card0-eDP-1", "Monitor"},
      {"BIOS\\*PNP0B00\\00:01", "System"},
      {"ACPI\\LNXPWRBN\\00", "System"},
      {"Root\\I8042\\0000", "Keyboard"},
      {"I2C\\I2C-ELAN0670:00\\0000", "Mouse"},
  };
  // ASSERT before the dereference: a missing key stops the test, because the class check below
  // would read through null.
  for (const Case& c : cases) {
    const Device* device = find_key(devices, c.key);
    ASSERT_NE(device, nullptr) << c.key;
    EXPECT_EQ(device->device_class, c.device_class) << c.key;
  }
}

// One piece of hardware, one key: a network interface and the function it sits on; a USB drive
// and its disk; a serial port and its Plug and Play node.
TEST(HardwareTree, OnePieceOfHardwareAppearsOnce) {
  // Each case must give exactly the expected keys and no others. Extras such as the loopback
  // interface, a port of type 0, a partition or a loop device would fail the comparison. Both
  // sides are sorted, so key order does not matter here.
  struct Case {
    const char* name;
    const char* capture;
    std::vector<std::pair<std::string, std::string>> expected;  // class, description
  };
  const Case cases[] = {
      {"network interface on its PCI function",
       "device /devices/pci0000:00/0000:00:03.0\nsubsystem pci\nattr vendor 0x1af4\n"
       "attr device 0x1041\nattr class 0x020000\n"
       "device /devices/pci0000:00/0000:00:03.0/virtio2\nsubsystem virtio\n"
       "device /devices/pci0000:00/0000:00:03.0/virtio2/net/eth0\nsubsystem net\n"
       "device /devices/virtual/net/lo\nsubsystem net\n",
       {{"Net", "Red Hat, Inc. Virtio 1.0 network device"}}},
      {"USB network adapter takes the class of its interface",
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-2\nsubsystem usb\ndevtype usb_device\n"
       "attr idVendor 0bda\nattr idProduct 8153\nattr manufacturer Realtek\n"
       "attr product USB 10/100/1000 LAN\n"
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/net/enx00e04c680001\n"
       "subsystem net\n",
       {{"Net", "Realtek USB 10/100/1000 LAN"}}},
      {"serial port on its Plug and Play node",
       "device /devices/pnp0/00:05\nsubsystem pnp\nattr id PNP0501\n"
       "device /devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS0\nsubsystem tty\nattr type 4\n"
       "device /devices/platform/serial8250/tty/ttyS1\nsubsystem tty\nattr type 0\n",
       {{"Ports", "Communications port (ttyS0)"}}},
      {"one USB receiver with a keyboard and a mouse gives one key each",
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-3\nsubsystem usb\ndevtype usb_device\n"
       "attr idVendor 046d\nattr idProduct c52b\n"
       "device "
       "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:046D:C52B.0001/input/input20\n"
       "subsystem input\nattr name Logitech K270\nprop ID_INPUT_KEYBOARD 1\n"
       "device "
       "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.1/0003:046D:C52B.0002/input/input21\n"
       "subsystem input\nattr name Logitech M185\nattr capabilities/ev 17\n"
       "attr capabilities/key ffff0000 0 0 0 0\nattr capabilities/rel 1943\n",
       {{"Keyboard", "Logitech K270"}, {"Mouse", "Logitech M185"}}},
      {"a disk behind a controller is hardware of its own",
       "device /devices/pci0000:00/0000:00:17.0\nsubsystem pci\nattr vendor 0x8086\n"
       "attr device 0x7ae2\nattr class 0x010601\n"
       "device /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0\nsubsystem scsi\n"
       "devtype scsi_device\nattr vendor ATA     \nattr model WDC WD10EZEX-08W\nattr type 0\n"
       "device /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda\n"
       "subsystem block\ndevtype disk\n"
       "device /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1\n"
       "subsystem block\ndevtype partition\n"
       "device /devices/virtual/block/loop0\nsubsystem block\ndevtype disk\n",
       {{"hdc", "Intel Corporation SATA controller"}, {"DiskDrive", "WDC WD10EZEX-08W"}}},
  };
  // Only PCI names are given and the USB list is empty. USB descriptions therefore come from the
  // device's own manufacturer and product attributes, as in the adapter case.
  const HardwareNames names(
      "1af4  Red Hat, Inc.\n\t1041  Virtio 1.0 network device\n8086  Intel Corporation\n"
      "C 01  Mass storage controller\n\t06  SATA controller\n",
      "");
  // Every leaf of each case's tree is collected, whatever its class, so a duplicate key for the
  // same hardware counts as a failure.
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const Device& device : tree_of(c.capture, names)) {
      got.emplace_back(device.device_class, device.description);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, std::string>> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.name;
  }
}

// Each case wraps its attributes in one input device under an i8042 platform parent, whose own
// System key is filtered out. What remains is the input device's class, or nothing when the
// capabilities fall short of a keyboard or a pointer.
TEST(HardwareTree, KeyboardsAndMiceFromInputCapabilities) {
  struct Case {
    const char* name;
    const char* attributes;
    const char* expected;  // class, or "" for none
  };
  const Case cases[] = {
      {"keys Esc to D", "attr capabilities/ev 120013\nattr capabilities/key fffffffffffffffe\n",
       "Keyboard"},
      {"one key short of a keyboard",
       "attr capabilities/ev 120013\nattr capabilities/key fffffffffffffffa\n", ""},
      {"keys but no key events", "attr capabilities/ev 0\nattr capabilities/key fffffffffffffffe\n",
       ""},
      {"relative X and Y with a left button",
       "attr capabilities/ev 17\nattr capabilities/key 70000 0 0 0 0\n"
       "attr capabilities/rel 3\n",
       "Mouse"},
      {"relative X and Y without buttons",
       "attr capabilities/ev 17\nattr capabilities/key 0\nattr capabilities/rel 3\n", ""},
      {"touchpad",
       "attr capabilities/ev 1b\nattr capabilities/key e520 10000 0 0 0 0\n"
       "attr capabilities/abs 3\n",
       "Mouse"},
      {"pen tablet",
       "attr capabilities/ev 1b\nattr capabilities/key 1c23 0 0 0 0 0\n"
       "attr capabilities/abs 3\n",
       ""},
      {"pointing stick", "attr capabilities/ev 7\nattr properties 21\n", "Mouse"},
      {"udev says keyboard", "prop ID_INPUT_KEYBOARD 1\n", "Keyboard"},
      {"udev says touchpad", "prop ID_INPUT_TOUCHPAD 1\n", "Mouse"},
  };
  for (const Case& c : cases) {
    // The case's attributes must end in a newline, or the parent's "device" line would run onto
    // the last attribute line.
    std::string text =
        "device /devices/platform/i8042/serio1/input/input7\nsubsystem input\n"
        "attr name Device\n" +
        std::string(c.attributes) + "device /devices/platform/i8042\nsubsystem platform\n";
    std::vector<std::string> classes;
    for (const Device& device : tree_of(text, HardwareNames())) {
      if (device.device_class != "System") classes.push_back(device.device_class);
    }
    // An empty expected string means the input device may yield no key of any class other than
    // System.
    EXPECT_EQ(classes,
              c.expected[0] ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
        << c.name;
  }
}

// A port or modem key comes from the tty, decided by the USB interface protocol, the UART type, or
// a parallel port under its pnp node. The USB device's own key is filtered out below, so only the
// tty-derived key is compared.
TEST(HardwareTree, PortsAndModems) {
  struct Case {
    const char* name;
    const char* capture;
    const char* device_class;  // "" for no port
  };
  const Case cases[] = {
      {"CDC ACM with AT commands",
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1\nsubsystem usb\ndevtype usb_device\n"
       "attr idVendor 0572\nattr idProduct 1329\n"
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0\nsubsystem usb\n"
       "devtype usb_interface\nattr bInterfaceProtocol 01\n"
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0\nsubsystem tty\n",
       "Modem"},
      {"CDC ACM without a command protocol",
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1\nsubsystem usb\ndevtype usb_device\n"
       "attr idVendor 2341\nattr idProduct 0043\n"
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0\nsubsystem usb\n"
       "devtype usb_interface\nattr bInterfaceProtocol 00\n"
       "device /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0\nsubsystem tty\n",
       "Ports"},
      {"legacy 8250 port with a UART",
       "device /devices/platform/serial8250/tty/ttyS2\nsubsystem tty\nattr type 4\n", "Ports"},
      {"legacy 8250 port without one",
       "device /devices/platform/serial8250/tty/ttyS3\nsubsystem tty\nattr type 0\n", ""},
      {"parallel port",
       "device /devices/pnp0/00:07\nsubsystem pnp\nattr id PNP0401\n"
       "device /devices/pnp0/00:07/parport0\nsubsystem parport\n",
       "Ports"},
      {"virtual terminal", "device /devices/virtual/tty/tty1\nsubsystem tty\n", ""},
  };
  // At most one non-USB key per case. A tty with no port behind it, or a virtual terminal, yields
  // none.
  for (const Case& c : cases) {
    std::vector<std::string> classes;
    for (const Device& device : tree_of(c.capture, HardwareNames())) {
      if (device.device_class != "USB") classes.push_back(device.device_class);
    }
    EXPECT_EQ(classes, c.device_class[0] ? std::vector<std::string>{c.device_class}
                                         : std::vector<std::string>{})
        << c.name;
  }
}

// Lookups in the PCI and USB list text format. Comments and blank lines are skipped, hex ids match
// in either case, subsystem lines are not devices, and a device id is looked up only inside its
// own vendor's block.
TEST(HardwareTree, NamesFromTheIdLists) {
  const HardwareNames names(
      "# comment\n8086  Intel Corporation\n\t0d57  Some Bridge\n\t\t1234 5678  Subsystem\n"
      "# a comment between devices\n\n\t0D58  Upper Case Bridge\n"
      "10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3070]\n"
      "C 03  Display controller\n\t00  VGA compatible controller\nC 06  Bridge\n",
      "046d  Logitech, Inc.\n\tc52b  Unifying Receiver\n");
  EXPECT_EQ(names.pci_vendor(0x8086), "Intel Corporation");
  EXPECT_EQ(names.pci_device(0x8086, 0x0d57), "Some Bridge");
  EXPECT_EQ(names.pci_device(0x8086, 0x1234), "");  // a subsystem line is no device
  EXPECT_EQ(names.pci_device(0x8086, 0x0d58), "Upper Case Bridge");
  EXPECT_EQ(names.pci_device(0x8086, 0x2484), "");  // the next vendor's device
  // An id that needs more than four hex digits must not be cut down to the 0d57 entry.
  EXPECT_EQ(names.pci_device(0x8086, 0x10d57), "");
  EXPECT_EQ(names.pci_device(0x10de, 0x2484), "GA104 [GeForce RTX 3070]");
  EXPECT_EQ(names.pci_device(0x1af4, 0x1041), "");
  EXPECT_EQ(names.pci_class(0x03, 0x00), "VGA compatible controller");
  // A missing subclass falls back to the class's own name, and an unknown class gives an empty
  // string.
  EXPECT_EQ(names.pci_class(0x06, 0x04), "Bridge");  // no such subclass: the class
  EXPECT_EQ(names.pci_class(0x12, 0x00), "");
  EXPECT_EQ(names.usb_device(0x046d, 0xc52b), "Unifying Receiver");
  // This USB list lacks that vendor, so the lookup gives an empty string rather than a name from
  // some other source.
  EXPECT_EQ(names.usb_vendor(0x1d6b), "");
}

// A list far longer than the piece the index reads at a time (shifted by a few bytes between
// runs, so that lines fall across the pieces' edges everywhere): every vendor line and the first
// class line are found, a line longer than a piece is passed over, the first of two vendor lines
// with one id wins, and the last line needs no newline.
TEST(HardwareTree, NamesFromALongList) {
  // Vendors divisible by 7 get vendor % 3 + 1 devices, all others none. For example 0x1006 is 4102
  // = 7 × 586 and 4102 % 3 is 1, so it has devices 0 and 1.
  auto device_count = [](unsigned vendor) { return vendor % 7 == 0 ? vendor % 3 + 1 : 0; };
  // The shift lengthens the first comment by 0, 1, 3 or 6 bytes. That moves every later line
  // against the piece edges, so each run splits lines at different points.
  for (size_t shift : {0, 1, 3, 6}) {
    SCOPED_TRACE(shift);
    // A comment line over 100 KiB, longer than one piece, which must be passed over without hiding
    // the lines that follow it.
    std::string pci = "# " + std::string(100 * 1024 + shift, 'x') + "\n";
    // Descending from 0x4fff to 0x1000 gives 16383 vendors once 0x2345 is skipped. The descending
    // order means a lookup cannot depend on the list being sorted.
    for (unsigned vendor = 0x4fff; vendor >= 0x1000; --vendor) {  // out of order
      if (vendor == 0x2345) continue;
      char line[64];
      // Each vendor name gets vendor % 13 trailing spaces, which the lookup must trim. The longest
      // line, with 12 spaces, still fits the 64-byte buffer.
      std::snprintf(line, sizeof line, "%04x  Vendor %u%s\n", vendor, vendor,
                    std::string(vendor % 13, ' ').c_str());
      pci += line;
      // Each device line is followed by a subsystem line at two tabs, which must not be read as
      // another device of this vendor.
      for (unsigned device = 0; device < device_count(vendor); ++device) {
        std::snprintf(line, sizeof line, "\t%04x  Device %u.%u\n\t\t1111 2222  Sub\n", device,
                      vendor, device);
        pci += line;
      }
      // Every vendor divisible by 101 is followed by a blank line and a comment inside the vendor
      // section.
      if (vendor % 101 == 0) pci += "\n# a comment\n";
    }
    // A second 1006 vendor line whose name and device must lose to the first one. The class
    // section comes last, and its final line has no newline.
    pci +=
        "1006  Again\n\t0000  Again\nC 0c  Serial bus controller\n\t03  USB controller\n"
        "C 0d  Wireless controller\n\t11  Bluetooth";
    const HardwareNames names(pci, "");
    for (unsigned vendor = 0x4fff; vendor >= 0x1000; --vendor) {
      if (vendor == 0x2345) continue;
      // ASSERT stops at the first mismatch, so a broken index reports one failure instead of
      // thousands.
      ASSERT_EQ(names.pci_vendor(vendor), "Vendor " + std::to_string(vendor)) << vendor;
      // Device ids 0 to 3 are tried. No vendor has more than three devices, so id 3 always checks
      // that an unknown device of a known vendor gives an empty string.
      for (unsigned device = 0; device < 4; ++device) {
        ASSERT_EQ(names.pci_device(vendor, device),
                  device < device_count(vendor)
                      ? "Device " + std::to_string(vendor) + "." + std::to_string(device)
                      : "")
            << vendor;
      }
    }
    EXPECT_EQ(names.pci_vendor(0x2345), "");
    EXPECT_EQ(names.pci_device(0x1006, 0), "Device 4102.0");  // the first 1006 line's
    EXPECT_EQ(names.pci_class(0x0c, 0x03), "USB controller");
    EXPECT_EQ(names.pci_class(0x0d, 0x11), "Bluetooth");
  }
}

// With empty lists, each device falls back to names of its own. A PCI function takes its sysfs
// name, a USB device its manufacturer and product strings, and a virtio disk its block device
// name.
TEST(HardwareTree, DescriptionsFallBackToTheDevicesOwnName) {
  // No list knows these.
  std::vector<Device> devices = tree_of(
      "device /devices/pci0000:00/0000:00:1c.0\nsubsystem pci\nattr vendor 0x9999\n"
      "attr device 0x0001\nattr class 0x0c0330\n"
      "device /devices/pci0000:00/0000:00:1c.0/usb3/3-1\nsubsystem usb\ndevtype usb_device\n"
      "attr idVendor 9999\nattr idProduct 0001\nattr manufacturer Acme\nattr product Gadget\n"
      "device /devices/pci0000:00/0000:00:1c.0/usb3/3-1/3-1:1.0/host2/target2:0:0/2:0:0:0/"
      "block/sdb\nsubsystem block\ndevtype disk\n"
      "device /devices/pci0000:00/0000:00:1d.0/0000:05:00.0/virtio1\nsubsystem virtio\n"
      "device /devices/pci0000:00/0000:00:1d.0/0000:05:00.0/virtio1/block/vda\n"
      "subsystem block\ndevtype disk\n",
      HardwareNames());
  // operator[] inserts an empty description for a missing key, so a missing key shows as a
  // mismatch against "" rather than a crash.
  std::map<std::string, std::string> by_key;
  for (const Device& device : devices) by_key[device.key] = device.description;
  EXPECT_EQ(by_key["PCI\\VEN_9999&DEV_0001\\BUS_00&DEV_1C&FUNC_0"], "0000:00:1c.0");
  // The disk is the USB device, named by the device's own strings.
  EXPECT_EQ(by_key["USB\\VID_9999&PID_0001\\3-1"], "Acme Gadget");
  EXPECT_EQ(by_key["VIRTIO\\DISK\\vda"], "vda");
}

// EDID blocks given as hex text, two characters per byte. After the 8-byte header come four id
// bytes, zeros up to offset 72, one 18-byte descriptor, and zeros up to 128 bytes.
TEST(HardwareTree, Edid) {
  const std::string header = "00ffffffffffff00";
  std::string dell = header + "10aca5d0" + std::string(2 * (72 - 12), '0') +
                     "000000fc0044454c4c205532343139480a20" + std::string(2 * (128 - 90), '0');
  EXPECT_EQ(edid_monitor_id(dell), "DELD0A5");
  EXPECT_EQ(edid_monitor_name(dell), "DELL U2419H");
  // Same layout with no name descriptor, so the id is still read but the name is empty.
  std::string nameless = header + "09e57409" + std::string(2 * (128 - 12), '0');
  EXPECT_EQ(edid_monitor_id(nameless), "BOE0974");
  EXPECT_EQ(edid_monitor_name(nameless), "");
  // Two bytes is far short of a block, and 128 zero bytes lack the header, so both give an empty
  // id.
  EXPECT_EQ(edid_monitor_id("00ff"), "");                 // too short
  EXPECT_EQ(edid_monitor_id(std::string(256, '0')), "");  // no header
}

// The protocols text is the /proc/net/protocols layout. The header line is skipped, trailing
// spaces are tolerated and unknown protocols are ignored. The output order is the same whatever
// the input order, as the TCPv6-first case shows.
TEST(HardwareTree, NetworkProtocolsAndClients) {
  struct Case {
    const char* protocols;
    std::vector<std::string> expected;
  };
  const Case protocols[] = {
      {"protocol  size\nTCP 1 \nUDP 1\n", {"TCP/IP"}},
      {"protocol  size\nTCPv6 1\nTCP 1\nMPTCP 1\n",
       {"TCP/IP", "TCP/IP version 6", "Multipath TCP"}},
      {"protocol  size\nUNIX 1\nNETLINK 1\n", {}},
      {"", {}},
  };
  for (const Case& c : protocols) {
    std::vector<std::string> got;
    for (const HardwareTreeEntry& entry : network_protocols(c.protocols)) {
      EXPECT_EQ(entry.device_class, "NetTrans");
      got.push_back(entry.description);
    }
    EXPECT_EQ(got, c.expected) << c.protocols;
  }
  struct ClientCase {
    const char* filesystems;
    const char* modules;
    std::vector<std::string> expected;
  };
  // Clients come from filesystem lines with or without a "nodev" tab prefix, or from module paths
  // in the dependency-list format that module_names reduces to names. Shared helper modules and a
  // file server give no client.
  const ClientCase clients[] = {
      {"nodev\tsysfs\n\text4\n", "", {}},
      {"nodev\tnfs4\nnodev\tcifs\n",
       "",
       {"Client for Microsoft Networks (SMB/CIFS)", "NFS client"}},
      {"",
       "kernel/fs/nfs/nfsv4.ko.xz: kernel/fs/nfs/nfs.ko.xz\nkernel/fs/9p/9p.ko.zst:\n",
       {"NFS client", "Plan 9 (9P) file system client"}},
      {"", "kernel/fs/nfs_common/nfs_acl.ko:\nkernel/fs/smb/server/ksmbd.ko:\n", {}},
  };
  for (const ClientCase& c : clients) {
    std::vector<std::string> got;
    for (const HardwareTreeEntry& entry : network_clients(c.filesystems, module_names(c.modules))) {
      EXPECT_EQ(entry.device_class, "NetClient");
      got.push_back(entry.description);
    }
    EXPECT_EQ(got, c.expected) << c.filesystems << c.modules;
  }
}

// Fields are enumerator, device id, instance, description and class. The expected order shows
// names compared without case and digit runs compared by value, so input9 comes before input10.
// The later INPUT9 under "Root" collides with the earlier input9 under "root" and is dropped,
// since the first entry for a key wins.
TEST(HardwareTree, StableOrderAndFirstKeyWins) {
  std::vector<HardwareTreeEntry> entries = {
      {"Root", "X", "input10", "ten", "Mouse"},
      {"root", "X", "input9", "nine", "Mouse"},
      {"PCI", "VEN_1", "BUS_00", "pci", "System"},
      {"Root", "X", "INPUT9", "again", "Keyboard"},
      {"Network", "TCPIP", "0000", "TCP/IP", "NetTrans"},
  };
  std::vector<Device> devices = walk(*build_hardware_tree(entries));
  std::vector<std::string> order;
  for (const Device& device : devices) order.push_back(device.description);
  EXPECT_EQ(order, (std::vector<std::string>{"TCP/IP", "pci", "nine", "ten"}));
}

// Errors name the line of the capture text, counting comments and blank lines. Values allow only
// the escapes backslash-n and double backslash, and a trailing lone backslash is also refused.
TEST(HardwareTree, CaptureFormatErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"subsystem pci\n", "line 1: expected \"device PATH\" first"},
      {"# a\n\ndevice /devices/x\nsubsytem pci\n", "line 4: unknown field \"subsytem\""},
      {"device /devices/x\nattr id LEN0071\\tPNP0303\n",
       "line 2: a backslash in a value must be followed by n or a backslash"},
      {"device /devices/x\nprop ID_MODEL trailing\\\n",
       "line 2: a backslash in a value must be followed by n or a backslash"},
  };
  for (const Case& c : cases) {
    std::vector<SysfsDevice> devices;
    std::string error;
    EXPECT_FALSE(parse_device_capture(c.text, devices, error));
    EXPECT_EQ(error, c.error);
  }
  // Round trip: formatting then parsing must give back paths, attributes and properties unchanged.
  // The added values with real newlines and backslashes force the formatter to escape them.
  std::vector<SysfsDevice> devices = capture(read_file(test_data("hosts/laptop/devices.capture")));
  // Values of several lines and with backslashes come back as they were.
  devices.front().attributes.emplace_back("id", "LEN0071\nPNP0303\n");
  devices.front().properties.emplace_back("ID_MODEL", "a\\nb\\");
  std::vector<SysfsDevice> again = capture(format_device_capture(devices));
  ASSERT_EQ(again.size(), devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(again[i].path, devices[i].path);
    EXPECT_EQ(again[i].attributes, devices[i].attributes);
    EXPECT_EQ(again[i].properties, devices[i].properties);
  }
}

// ---- This host: the same sources, read here without libudev --------------------------------

// A folder standing in for a machine's root, made afresh and filled with files and links.
struct FakeRoot {
  // The folder that stands for "/" of the machine being read.
  std::filesystem::path root;

  // Removes any folder left by an earlier run, so each test starts from an empty tree. Nothing is
  // deleted on destruction, so the files stay after the object is gone.
  explicit FakeRoot(std::filesystem::path folder) : root(std::move(folder)) {
    std::filesystem::remove_all(root);
  }
  // Creates parent folders as needed and overwrites any existing file, which the refresh cases use
  // to change a source in place.
  void write(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  // The target is stored as given, usually relative to the link's folder, and need not exist. The
  // dangling virtio9 link below relies on that.
  void link(const std::string& path, const std::string& target) const {
    std::filesystem::create_directories((root / path).parent_path());
    std::filesystem::create_directory_symlink(target, root / path);
  }
};

// A sysfs tree of links and attribute files, read through the live machine, gives the tree its
// capture gives: links resolved against their folder, a class's virtual devices and links that
// leave /sys passed over.
TEST(HardwareTree, SysfsTreeReadsAsItsCapture) {
  // Builds a small /sys by hand and compares what LiveMachine reads against a hand-written capture
  // of the same devices, key by key, in walk order.
  const FakeRoot fake(temp_dir() / "sysfs-walk");
  // Ids that no installed list or hardware database names, so that both sides name alike.
  const std::string disk = "sys/devices/pci0000:00/0000:00:1f.2";
  fake.write(disk + "/uevent", "DRIVER=ahci\nPCI_ID=FFFE:0001\n");
  fake.write(disk + "/vendor", "0xfffe\n");
  fake.write(disk + "/device", "0x0001\n");
  fake.write(disk + "/class", "0x010601\n");
  // The "./" in the target checks that links are resolved against their own folder and normalised
  // to the same device path the capture gives.
  fake.link("sys/bus/pci/devices/0000:00:1f.2", "../../../devices/pci0000:00/./0000:00:1f.2");
  const std::string serial = "sys/devices/platform/serial8250/tty/ttyS0";
  fake.write(serial + "/uevent", "MAJOR=4\nMINOR=64\nDEVNAME=ttyS0\n");
  fake.write(serial + "/type", "4\n");
  fake.link("sys/class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
  // A virtual terminal under a class folder. It must not give a port key even though its type file
  // says 4.
  fake.write("sys/devices/virtual/tty/tty1/uevent", "MAJOR=4\nMINOR=1\n");
  fake.write("sys/devices/virtual/tty/tty1/type", "4\n");
  fake.link("sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
  // This tty's folder lies outside sys, so its class link leaves /sys and the device is passed
  // over.
  fake.write("outside/ttyS9/type", "4\n");
  fake.link("sys/class/tty/ttyS9", "../../../outside/ttyS9");
  // An ACPI serial node linked both ways to its platform device. The capture records both links as
  // absolute /devices paths, which the live reader must reproduce.
  const std::string acpi = "sys/devices/LNXSYSTM:00/PNP0501:00";
  fake.write(acpi + "/uevent", "DRIVER=serial\n");
  fake.write(acpi + "/status", "15\n");
  fake.link(acpi + "/physical_node", "../../platform/serial8250");
  fake.link("sys/bus/acpi/devices/PNP0501:00", "../../../devices/LNXSYSTM:00/PNP0501:00");
  fake.write("sys/devices/platform/serial8250/uevent", "DRIVER=serial8250\n");
  fake.link("sys/devices/platform/serial8250/firmware_node", "../../LNXSYSTM:00/PNP0501:00");
  fake.link("sys/bus/platform/devices/serial8250", "../../../devices/platform/serial8250");
  // A link to a missing folder: a device without attributes.
  fake.link("sys/bus/virtio/devices/virtio9", "../../../devices/pci0000:00/virtio9");

  std::shared_ptr<const RegistryNode> live = LiveMachine(fake.root).hardware_tree();
  ASSERT_NE(live, nullptr);
  const std::vector<Device> read = walk(*live);
  // The capture lists devices in a different order from the sysfs walk. The comparison below holds
  // only because the tree sorts its keys.
  const std::vector<Device> captured = tree_of(
      "device /devices/LNXSYSTM:00/PNP0501:00\nsubsystem acpi\ndriver serial\nattr status 15\n"
      "attr physical_node /devices/platform/serial8250\n"
      "device /devices/pci0000:00/0000:00:1f.2\nsubsystem pci\ndriver ahci\n"
      "attr vendor 0xfffe\nattr device 0x0001\nattr class 0x010601\n"
      "device /devices/platform/serial8250\nsubsystem platform\ndriver serial8250\n"
      "attr firmware_node /devices/LNXSYSTM:00/PNP0501:00\n"
      "device /devices/pci0000:00/virtio9\nsubsystem virtio\n"
      "device /devices/platform/serial8250/tty/ttyS0\nsubsystem tty\nattr type 4\n",
      HardwareNames::installed());
  EXPECT_EQ(of_class(captured, "Ports").size(), 1u);  // ttyS0; tty1 and ttyS9 are passed over
  ASSERT_EQ(read.size(), captured.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].key, captured[i].key);
    EXPECT_EQ(read[i].description, captured[i].description) << read[i].key;
    EXPECT_EQ(read[i].device_class, captured[i].device_class) << read[i].key;
  }
}

// A small sysfs tree that counts uevents: a PCI function no list names and a serial port.
struct CountingRoot : FakeRoot {
  // The same devices as the sysfs test, plus a protocols file. Without counts, no uevent sequence
  // number file is written, which makes every refresh rebuild the tree.
  explicit CountingRoot(const std::string& name, bool counts = true)
      : FakeRoot(temp_dir() / "enum-refresh" / name) {
    const std::string pci = "sys/devices/pci0000:00/0000:00:1f.2";
    write(pci + "/uevent", "DRIVER=ahci\n");
    write(pci + "/vendor", "0xfffe\n");
    write(pci + "/device", "0x0001\n");
    write(pci + "/class", "0x010601\n");
    link("sys/bus/pci/devices/0000:00:1f.2", "../../../devices/pci0000:00/0000:00:1f.2");
    const std::string serial = "sys/devices/platform/serial8250/tty/ttyS0";
    write(serial + "/uevent", "MAJOR=4\nMINOR=64\n");
    write(serial + "/type", "4\n");
    link("sys/class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
    write("proc/net/protocols", "protocol  size sockets\nTCP       2432      8\n");
    if (counts) write("sys/kernel/uevent_seqnum", "1000\n");
    // udev's records, left alone for an hour.
    std::filesystem::create_directories(root / "run/udev/data");
    // Backdating the udev records folder by an hour puts it outside the one-second window that
    // would otherwise force a rebuild.
    std::filesystem::last_write_time(
        root / "run/udev/data",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// Past its two seconds the tree is kept, the same object, while the uevent count and everything
// else it is read from that changes without a uevent stay the same; any change among them, or a
// root without the count, or udev's records changed within the last second, builds it again.
TEST(HardwareTreeRefresh, KeptWhileItsSourcesStayTheSame) {
  // Each case builds a tree, changes one source, and expects the tree after the two-second window
  // to be either the same object or a rebuilt one, with the listed description and port count.
  struct Case {
    const char* name;
    bool counts;
    std::function<void(const CountingRoot&)> change;
    bool kept;
    const char* pci_description;  // after the refresh; null: as before it
    size_t ports;
  };
  // Every case starts from the same controller key, with device id 0001.
  const std::string pci = "sys/devices/pci0000:00/0000:00:1f.2";
  const Case cases[] = {
      {"unchanged", true, [](const CountingRoot&) {}, true, nullptr, 1},
      // The ids never change while the device exists; the count would move if it were replaced.
      {"fixed attribute", true,
       [&](const CountingRoot& r) { r.write(pci + "/device", "0x0002\n"); }, true, nullptr, 1},
      {"uevent counted", true,
       [&](const CountingRoot& r) {
         r.write(pci + "/device", "0x0002\n");
         r.write("sys/kernel/uevent_seqnum", "1001\n");
       },
       false, nullptr, 1},
      {"port type set", true,
       [](const CountingRoot& r) {
         r.write("sys/devices/platform/serial8250/tty/ttyS0/type", "0\n");
       },
       false, nullptr, 0},
      {"udev record written", true,
       [](const CountingRoot& r) {
         r.write("run/udev/data/+pci:0000:00:1f.2",
                 "E:ID_VENDOR_FROM_DATABASE=Acme\nE:ID_MODEL_FROM_DATABASE=SATA Controller\n");
       },
       false, "Acme SATA Controller", 1},
      {"protocol registered", true,
       [](const CountingRoot& r) {
         r.write("proc/net/protocols", "protocol  size sockets\nTCP  2432  8\nSCTP  1000  0\n");
       },
       false, nullptr, 1},
      {"no uevent count", false, [](const CountingRoot&) {}, false, nullptr, 1},
  };
  struct Run {
    std::unique_ptr<LiveMachine> machine;
    std::shared_ptr<const RegistryNode> first;
    std::string description;  // the controller's, before
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    CountingRoot root(c.name, c.counts);
    // The machine is kept in the Run so its cached tree survives the loop. The CountingRoot object
    // goes out of scope, but its folder stays on disk for the second read.
    Run run{std::make_unique<LiveMachine>(root.root), nullptr, {}};
    run.first = run.machine->hardware_tree();
    ASSERT_NE(run.first, nullptr) << c.name;
    const std::vector<Device> before = walk(*run.first);
    const Device* controller = find_key(before, "PCI\\VEN_FFFE&DEV_0001\\BUS_00&DEV_1F&FUNC_2");
    ASSERT_NE(controller, nullptr);
    run.description = controller->description;
    // An immediate second call must return the cached object whatever the case, since the change
    // has not happened yet.
    ASSERT_EQ(run.machine->hardware_tree(), run.first) << c.name;  // within its two seconds
    c.change(root);
    runs.push_back(std::move(run));
  }
  // udev's records changed just before the build: their folder's time cannot yet stand for them.
  CountingRoot unsettled("udev records just changed");
  std::filesystem::last_write_time(unsettled.root / "run/udev/data",
                                   std::filesystem::file_time_type::clock::now());
  LiveMachine unsettled_machine(unsettled.root);
  std::shared_ptr<const RegistryNode> unsettled_first = unsettled_machine.hardware_tree();

  // One shared wait for all cases, just past the two seconds, so the test sleeps about two seconds
  // once instead of once per case.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::shared_ptr<const RegistryNode> second = runs[i].machine->hardware_tree();
    ASSERT_NE(second, nullptr) << c.name;
    EXPECT_EQ(second == runs[i].first, c.kept) << c.name;
    std::vector<Device> devices = walk(*second);
    // Only the rebuilt "uevent counted" tree sees the new device id 0002. Every other case keeps
    // the 0001 key, including "fixed attribute", whose changed file is not reread.
    const Device* controller =
        find_key(devices, c.kept || std::string_view(c.name) != "uevent counted"
                              ? "PCI\\VEN_FFFE&DEV_0001\\BUS_00&DEV_1F&FUNC_2"
                              : "PCI\\VEN_FFFE&DEV_0002\\BUS_00&DEV_1F&FUNC_2");
    ASSERT_NE(controller, nullptr) << c.name;
    EXPECT_EQ(controller->description, c.pci_description ? c.pci_description : runs[i].description)
        << c.name;
    EXPECT_EQ(of_class(devices, "Ports").size(), c.ports) << c.name;
    // The protocol case adds a second protocol line, so its rebuilt tree has two NetTrans keys and
    // all other cases have one.
    EXPECT_EQ(of_class(devices, "NetTrans").size(),
              std::string_view(c.name) == "protocol registered" ? 2u : 1u)
        << c.name;
  }
  // The folder time was set to now just before the first build. The tree built then cannot be kept
  // later, so the call after the sleep must return a new object.
  EXPECT_NE(unsettled_machine.hardware_tree(), unsettled_first);
}

// The error_code form does not throw. A failed resolution yields an empty path, which then never
// contains the virtual-device folder.
std::string link_of(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::canonical(path, error).string();
}

// Counts this host's disks and network adapters straight from sysfs and expects the same counts
// among the tree's disk, optical drive and network keys.
TEST(HardwareTreeLive, EveryDiskAndNetworkAdapterOfThisHost) {
  // A default LiveMachine reads the running host, and the tree is dereferenced without a null
  // check.
  std::vector<Device> devices = walk(*LiveMachine().hardware_tree());
  size_t disks = 0, adapters = 0;
  std::error_code error;
  // With an error_code, a missing folder gives an empty iteration instead of throwing. Virtual
  // block devices and partitions are not counted.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", error)) {
    std::string target = link_of(entry.path());
    if (target.find("/devices/virtual/") != std::string::npos) continue;
    if (std::filesystem::exists(entry.path() / "partition")) continue;
    ++disks;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    // Only interfaces with a device link count, which leaves out loopback and other virtual
    // interfaces.
    if (std::filesystem::exists(entry.path() / "device")) ++adapters;
  }
  // A host with neither disks nor adapters, such as a bare container, has nothing to compare, so
  // the test is skipped there.
  if (disks == 0 && adapters == 0) GTEST_SKIP() << "this host shows no disk and no adapter";
  size_t listed_disks = of_class(devices, "DiskDrive").size() + of_class(devices, "CDROM").size();
  size_t listed_adapters = of_class(devices, "Net").size();
  // USB disks and adapters are the USB device's key; each counts once either way.
  EXPECT_EQ(listed_disks, disks);
  EXPECT_EQ(listed_adapters, adapters);
  // TCP/IP is in every kernel this runs on.
  std::vector<std::string> protocols = of_class(devices, "NetTrans");
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "TCP/IP"), protocols.end());
}

}  // namespace
