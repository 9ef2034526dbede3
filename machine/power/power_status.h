// Parsers behind the live machine's power status: the power-supply class of sysfs
// (Documentation/ABI/testing/sysfs-class-power), one folder of attribute files per supply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/power/power_facts.h"

namespace probix {

enum class SupplyKind {
  kOther,     // a type this machine does not use ("Unknown")
  kBattery,   // "Battery"
  kUps,       // "UPS"
  kExternal,  // what charges the batteries and runs the machine: "Mains", "USB…", "Wireless"
};

// The kernel's "status" texts.
enum class ChargeState { kUnknown, kCharging, kDischarging, kNotCharging, kFull };

// One power supply as its attributes describe it. An attribute that is missing or cannot be read
// as its documented format stays unset. Energies in µWh, power in µW, charges in µAh, current in
// µA, times in seconds, as the kernel reports them.
struct PowerSupply {
  SupplyKind kind = SupplyKind::kOther;
  bool system_scope = true;  // false for a supply of one device, such as a wireless mouse's cell
  bool present = true;
  std::optional<bool> online;
  ChargeState state = ChargeState::kUnknown;
  std::optional<std::int64_t> capacity;  // percent
  std::optional<std::int64_t> energy_now;
  std::optional<std::int64_t> energy_full;
  std::optional<std::int64_t> power_now;
  std::optional<std::int64_t> charge_now;
  std::optional<std::int64_t> charge_full;
  std::optional<std::int64_t> current_now;
  std::optional<std::int64_t> time_to_empty;
};

// The attribute files of one supply, by file name, with their contents as read.
using SupplyAttributes = std::map<std::string, std::string, std::less<>>;

// The attribute files parse_power_supply() looks at.
const std::vector<std::string>& power_supply_attribute_names();

PowerSupply parse_power_supply(const SupplyAttributes& attributes);

// The machine's power status from all of its supplies (rules in docs/power.md):
// - batteries and UPSes of the whole system are its storage; without any the machine runs on
//   mains: PowerStatus's defaults (AC line 1, battery flag 128, percent 255, life times all bits
//   set);
// - the AC line is 1 when a mains, USB or wireless supply (or a UPS's input) is online, 0 when
//   such supplies exist and none is, else what the storage's charge state tells, else 255;
// - the flag is 1 above 66 %, 4 below 5 %, 2 below 33 %, 0 in between, plus 8 while charging,
//   and 255 when the percentage cannot be told;
// - life times only while the AC line is 0: remaining (or full) energy over the present power
//   draw, else charge over current, else the supply's own time to empty; otherwise all bits set.
PowerStatus combine_power_supplies(const std::vector<PowerSupply>& supplies);

// Reads every supply of a power-supply class folder ("/sys/class/power_supply"), in name order.
// A folder that does not exist holds no supplies. Nullopt when the folder exists but cannot be
// listed, or an attribute file of a supply exists but cannot be opened. An attribute that is
// missing, or that its driver refuses to read at the moment (EIO, ENODATA), stays unset.
std::optional<std::vector<PowerSupply>> read_power_supplies(const std::filesystem::path& folder);

}  // namespace probix
