// The Plug and Play, ACPI and PCI ids of the PC platform and what they tell about a device.
#include "machine/devices/device_ids.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "probix/ascii.h"

namespace probix::device_ids {

namespace {

// Hardware ids of the PC platform (the Plug and Play BIOS and ACPI id lists).
constexpr KnownId kKnownIds[] = {
    {"PNP0000", "System", "Programmable interrupt controller"},
    {"PNP0001", "System", "EISA programmable interrupt controller"},
    {"PNP0100", "System", "System timer"},
    {"PNP0103", "System", "High precision event timer"},
    {"PNP0200", "System", "Direct memory access controller"},
    {"PNP0400", "Ports", "Printer port"},
    {"PNP0401", "Ports", "ECP printer port"},
    {"PNP0500", "Ports", "Communications port"},
    {"PNP0501", "Ports", "Communications port"},
    {"PNP0600", "hdc", "IDE hard disk controller"},
    {"PNP0700", "fdc", "Floppy disk controller"},
    {"PNP0800", "System", "System speaker"},
    {"PNP0A03", "System", "PCI bus"},
    {"PNP0A05", "System", "Generic container"},
    {"PNP0A06", "System", "Extended I/O bus"},
    {"PNP0A08", "System", "PCI Express root complex"},
    {"PNP0B00", "System", "System CMOS/real time clock"},
    {"PNP0C01", "System", "System board"},
    {"PNP0C02", "System", "Motherboard resources"},
    {"PNP0C04", "System", "Numeric data processor"},
    {"PNP0C09", "System", "Embedded controller"},
    {"PNP0C0A", "System", "Battery"},
    {"PNP0C0B", "System", "Fan"},
    {"PNP0C0C", "System", "Power button"},
    {"PNP0C0D", "System", "Lid switch"},
    {"PNP0C0E", "System", "Sleep button"},
    {"PNP0C0F", "System", "PCI interrupt link"},
    {"PNP0C14", "System", "WMI interface"},
    {"PNP0C80", "System", "Memory device"},
    {"ACPI0003", "System", "AC adapter"},
    {"ACPI000C", "System", "Processor aggregator"},
    {"ACPI000E", "System", "Time and alarm device"},
    {"ACPI0013", "System", "Generic event device"},
    {"LNXPWRBN", "System", "Power button"},
    {"LNXSLPBN", "System", "Sleep button"},
    {"LNXTHERM", "System", "Thermal zone"},
    {"LNXVIDEO", "System", "Video bus"},
    {"VMGENCTR", "System", "Virtual machine generation counter"},
    {"QEMU0002", "System", "Firmware configuration"},
};

// The class of one standard Plug and Play id by its range; null for a vendor's own id. Empty for
// keyboards and mice, which are listed from their input devices.
std::optional<std::string> standard_pnp_class(std::string_view id) {
  // Listed ids win before any range rule, so "PNP0400" takes its class from the table. Otherwise
  // only seven-character ids starting with "PNP" are ranged, case-insensitively, by characters 3
  // and 4: "pnp0510" gives range "05" and so "Ports". Any other id gives nullopt.
  if (const KnownId* known = known_id(id)) return known->device_class;
  std::string up = upper(id);
  if (!up.starts_with("PNP") || up.size() != 7) return std::nullopt;
  std::string_view range = std::string_view(up).substr(3, 2);
  if (range == "03" || range == "0F") return "";
  if (range == "04" || range == "05") return "Ports";
  if (range == "06") return "hdc";
  if (range == "07") return "fdc";
  if (range == "09") return "Display";
  // Only the character after "PNP" is checked from here on. "PNP8001" gives "Net", while "PNP0A0B"
  // matches no rule and falls through to "System".
  if (up[3] == '8') return "Net";
  if (up[3] == 'B') return "Media";
  if (up[3] == 'C' || up[3] == 'D') return "Modem";
  return "System";
}

}  // namespace

// The match is case-insensitive because id is uppercased against the uppercase table. The pointer
// refers to the static table and so stays valid for the program's lifetime. Null means the id is
// not listed.
const KnownId* known_id(std::string_view id) {
  for (const KnownId& known : kKnownIds) {
    if (upper(id) == known.id) return &known;
  }
  return nullptr;
}

// The pnp "id" attribute holds one id per line. This returns the text up to the first newline, or
// all of it when there is only one id; empty input gives an empty view.
std::string_view first_pnp_id(std::string_view ids) {
  return ids.substr(0, ids.find('\n'));
}

// The callback returns false as soon as an id yields a class. An empty class counts as found, so a
// keyboard id returns "" rather than "System". "System" is returned only when no id yields a
// class, as with vendor ids only or an empty list.
std::string pnp_class(std::string_view ids) {
  std::optional<std::string> found;
  for_each_pnp_id(ids, [&](std::string_view id) {
    found = standard_pnp_class(id);
    return !found;
  });
  return found ? *found : std::string("System");
}

// Uses the same walk as pnp_class, but stops at the first id listed in the table. Null means none
// of the ids is listed.
const KnownId* known_pnp_id(std::string_view ids) {
  const KnownId* found = nullptr;
  for_each_pnp_id(ids, [&](std::string_view id) {
    found = known_id(id);
    return !found;
  });
  return found;
}

// Compares the whole uppercased id, so "lnxcpu" matches but "LNXCPU:00" does not. Callers strip
// the ":instance" suffix first.
bool acpi_container(std::string_view id) {
  static constexpr std::string_view kContainers[] = {"LNXSYSTM", "LNXSYBUS", "LNXCPU",
                                                     "ACPI0007", "ACPI0004", "PNP0A05"};
  std::string up = upper(id);
  return std::find(std::begin(kContainers), std::end(kContainers), up) != std::end(kContainers);
}

// Compares case-sensitively against the base name. A trailing ".digits" instance is dropped first,
// so "serial8250.0" matches. "psmouse.auto" keeps its suffix, because "auto" is not digits, and so
// does not match.
bool software_platform_device(std::string_view name) {
  static constexpr std::string_view kSoftware[] = {"serial8250",
                                                   "alarmtimer",
                                                   "reg-dummy",
                                                   "efi-framebuffer",
                                                   "simple-framebuffer",
                                                   "platform-framebuffer",
                                                   "microcode",
                                                   "intel_rapl_msr",
                                                   "kgdboc",
                                                   "snd-soc-dummy",
                                                   "Fixed MDIO bus",
                                                   "regulatory",
                                                   "efivars",
                                                   "rtc-efi",
                                                   "dmi-ipmi-si",
                                                   "intel_pmc_bxt",
                                                   "iTCO_wdt",
                                                   "psmouse",
                                                   "vesa-framebuffer"};
  size_t dot = name.rfind('.');
  std::string_view base = name;
  if (dot != std::string_view::npos && starts_with_digits_after(name.substr(dot), ".")) {
    base = name.substr(0, dot);
  }
  return std::find(std::begin(kSoftware), std::end(kSoftware), base) != std::end(kSoftware);
}

// The class code carries the base class in bits 16-23 and the subclass in bits 8-15; the low byte
// is ignored. Examples: 0x030000 gives base 3 and "Display", 0x010802 gives "hdc", 0x010200 gives
// "fdc", and 0x070300 gives "Modem".
std::string pci_class(unsigned code) {
  unsigned base = (code >> 16) & 0xFF, sub = (code >> 8) & 0xFF;
  switch (base) {
    case 0x00:
      return sub == 0x01 ? "Display" : "System";
    case 0x01:
      return sub == 0x02 ? "fdc" : "hdc";
    case 0x02:
    case 0x0D:
      return "Net";
    case 0x03:
      return "Display";
    case 0x04:
      return "Media";
    case 0x07:
      if (sub == 0x00 || sub == 0x01) return "Ports";
      if (sub == 0x03) return "Modem";
      return "System";
    default:
      return "System";
  }
}

std::string pci_instance(std::string_view sysname) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  std::string name(sysname);
  // Reads four hex fields. "0000:00:1f.3" becomes "BUS_00&DEV_1F&FUNC_3", and "0001:02:00.0"
  // becomes "DOMAIN_0001&BUS_02&DEV_00&FUNC_0". A name not in this form is keyed by its own text.
  if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4) {
    return key_name(sysname);
  }
  char text[64];
  if (domain != 0) {
    std::snprintf(text, sizeof text, "DOMAIN_%04X&BUS_%02X&DEV_%02X&FUNC_%X", domain, bus, device,
                  function);
  } else {
    std::snprintf(text, sizeof text, "BUS_%02X&DEV_%02X&FUNC_%X", bus, device, function);
  }
  return text;
}

// True only when the prefix is followed by at least one character and every such character is a
// decimal digit. With "card", "card0" and "card12" pass; "card" and "card0p" fail.
bool starts_with_digits_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return false;
  return std::all_of(text.begin() + static_cast<long>(prefix.size()), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}
// Trims the text, then turns each backslash and space into an underscore, so " Foo Bar " gives
// "Foo_Bar". Text that is empty after trimming gives "0000", the same instance used elsewhere when
// none is known.
std::string key_name(std::string_view text) {
  std::string out(trimmed(text));
  for (char& c : out) {
    if (c == '\\' || c == ' ') c = '_';
  }
  return out.empty() ? std::string("0000") : out;
}

}  // namespace probix::device_ids
