// A capture of devices as any text: parsed, classified (with small PCI and USB name lists) and
// built into the hardware tree, whose every key is then found again by its name.
#include <cstdint>
#include <string_view>

#include "machine/devices/hardware_tree.h"

namespace {

void walk(const probix::RegistryNode& node) {
  for (size_t i = 0; i < node.subkey_count(); ++i) {
    if (!node.find_subkey(node.subkey_name(i))) __builtin_trap();
    walk(*node.subkey(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const probix::HardwareNames names(
      "8086  Intel Corporation\n\t0d57  Host bridge\n"
      "C 06  Bridge\n\t00  Host bridge\n\t04  PCI bridge\nC 02  Network controller\n",
      "046d  Logitech, Inc.\n\tc52b  Unifying Receiver\n");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<probix::SysfsDevice> devices;
  std::string error;
  if (!probix::parse_device_capture(text, devices, error)) return 0;
  for (const probix::SysfsDevice& device : devices) {
    probix::edid_monitor_name(device.attribute("edid"));
    probix::edid_monitor_id(device.attribute("edid"));
  }
  auto tree = probix::build_hardware_tree(probix::classify_devices(devices, names));
  if (tree) walk(*tree);
  return 0;
}
