// The live machine's power status: the power-supply attributes of sysfs, how the supplies combine
// into one status, captured trees of five kinds of host, and this host read independently.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/live/live_machine.h"
#include "machine/power/power_status.h"
#include "test_support.h"

using namespace probix;
using probix::testing::temp_dir;
using probix::testing::test_data;

namespace {

// Shorter name for the value a time field holds when it cannot be told.
constexpr std::uint32_t kUnknownTime = kBatterySecondsUnknown;

// Only the exact texts "Battery" and "UPS" are battery kinds. Mains, USB, USB_PD, Wireless and
// BrickID all count as external, while lowercase "battery", "Unknown" and an empty text give
// kOther. Inputs carry the trailing newline that sysfs files have.
TEST(ParsePowerSupply, Types) {
  struct Case {
    const char* type;
    SupplyKind kind;
  };
  const Case cases[] = {{"Battery\n", SupplyKind::kBattery},  {"UPS\n", SupplyKind::kUps},
                        {"Mains\n", SupplyKind::kExternal},   {"USB\n", SupplyKind::kExternal},
                        {"USB_PD\n", SupplyKind::kExternal},  {"Wireless\n", SupplyKind::kExternal},
                        {"BrickID\n", SupplyKind::kExternal}, {"Unknown\n", SupplyKind::kOther},
                        {"battery\n", SupplyKind::kOther},    {"", SupplyKind::kOther}};
  for (Case k : cases) {
    EXPECT_EQ(parse_power_supply({{"type", k.type}}).kind, k.kind) << k.type;
  }
  // With no type attribute at all, the kind is kOther, as for an unrecognised text.
  EXPECT_EQ(parse_power_supply({}).kind, SupplyKind::kOther);
}

// Both "Idle" and "Unknown" map to kUnknown. Only the four named texts get a state of their own.
TEST(ParsePowerSupply, StatusTexts) {
  struct Case {
    const char* status;
    ChargeState state;
  };
  const Case cases[] = {
      {"Charging\n", ChargeState::kCharging},        {"Discharging\n", ChargeState::kDischarging},
      {"Not charging\n", ChargeState::kNotCharging}, {"Full\n", ChargeState::kFull},
      {"Unknown\n", ChargeState::kUnknown},          {"Idle\n", ChargeState::kUnknown}};
  for (Case k : cases) {
    EXPECT_EQ(parse_power_supply({{"status", k.status}}).state, k.state) << k.status;
  }
}

// Only scope "Device" clears system_scope, and "Unknown" still counts as system. Only present "0"
// clears present. Online is false for 0, true for any other integer such as 2, and unset for text
// that is not a number.
TEST(ParsePowerSupply, ScopePresenceAndOnline) {
  struct Case {
    SupplyAttributes attributes;
    bool system_scope;
    bool present;
    std::optional<bool> online;
  };
  const Case cases[] = {
      {{}, true, true, std::nullopt},  // without a scope a supply powers the whole system
      {{{"scope", "System\n"}}, true, true, std::nullopt},
      {{{"scope", "Unknown\n"}}, true, true, std::nullopt},
      {{{"scope", "Device\n"}}, false, true, std::nullopt},
      {{{"present", "0\n"}}, true, false, std::nullopt},
      {{{"present", "1\n"}, {"online", "0\n"}}, true, true, false},
      {{{"online", "1\n"}}, true, true, true},
      {{{"online", "2\n"}}, true, true, true},  // online, programmable
      {{{"online", "yes\n"}}, true, true, std::nullopt},
  };
  for (const Case& k : cases) {
    PowerSupply supply = parse_power_supply(k.attributes);
    EXPECT_EQ(supply.system_scope, k.system_scope);
    EXPECT_EQ(supply.present, k.present);
    EXPECT_EQ(supply.online, k.online);
  }
}

// The same text goes to energy_now and current_now, so both number readers are held to one rule.
// Surrounding blanks, a minus sign and values beyond 32 bits (9000000000) parse. Empty text, a
// bare newline and trailing letters give nullopt.
TEST(ParsePowerSupply, NumbersAreWholeDecimalIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"40000000\n", 40000000}, {"-1200000\n", -1200000},     {"0", 0},
      {" 80 \n", 80},           {"9000000000\n", 9000000000}, {"", std::nullopt},
      {"\n", std::nullopt},     {"12abc\n", std::nullopt},    {"N/A\n", std::nullopt}};
  for (Case k : cases) {
    PowerSupply supply = parse_power_supply({{"energy_now", k.text}, {"current_now", k.text}});
    EXPECT_EQ(supply.energy_now, k.value) << k.text;
    EXPECT_EQ(supply.current_now, k.value) << k.text;
  }
}

// Sets only kind, state and capacity; every other field keeps its PowerSupply default.
PowerSupply battery(ChargeState state, std::optional<std::int64_t> capacity) {
  PowerSupply supply;
  supply.kind = SupplyKind::kBattery;
  supply.state = state;
  supply.capacity = capacity;
  return supply;
}

// An external supply or UPS with only kind and online set.
PowerSupply external(SupplyKind kind, bool online) {
  PowerSupply supply;
  supply.kind = kind;
  supply.online = online;
  return supply;
}

// The cases pin these thresholds: 67 and above gives 1, 33 to 66 gives 0, 5 to 32 gives 2, and
// below 5 gives 4. Charging adds 8, so 80 gives 9, 20 gives 10 and 3 gives 12. Full and not
// charging add nothing. With no percentage, both the flag and the percent are 255.
TEST(CombinePowerSupplies, FlagFollowsThePercentageAndCharging) {
  struct Case {
    std::optional<std::int64_t> percent;
    ChargeState state;
    std::uint8_t flag;
  };
  using enum ChargeState;
  const Case cases[] = {
      {100, kDischarging, 1},
      {67, kDischarging, 1},
      {66, kDischarging, 0},
      {33, kDischarging, 0},
      {32, kDischarging, 2},
      {5, kDischarging, 2},
      {4, kDischarging, 4},
      {0, kDischarging, 4},
      {80, kCharging, 9},
      {50, kCharging, 8},
      {20, kCharging, 10},
      {3, kCharging, 12},
      {100, kFull, 1},
      {40, kNotCharging, 0},
      {std::nullopt, kDischarging, 255},
      {std::nullopt, kCharging, 255},
  };
  for (const Case& k : cases) {
    PowerStatus status = combine_power_supplies({battery(k.state, k.percent)});
    EXPECT_EQ(status.battery_flags, k.flag) << k.percent.value_or(-1) << " " << int(k.state);
    EXPECT_EQ(status.battery_percent, k.percent ? *k.percent : 255);
  }
}

// Capacity 104 is capped at 100. Energy 30 of 40 gives 75 and charge 1 of 4 gives 25. small and
// large also carry capacities 25 and 93, but their energies decide: (5 + 75) of (20 + 80) Wh is
// 80, not the average of 25 and 93 (59). Capacities alone average 20 and 80 to 50. One battery
// with nothing to tell makes the whole 255.
TEST(CombinePowerSupplies, Percentage) {
  PowerSupply energy_only = battery(ChargeState::kDischarging, std::nullopt);
  energy_only.energy_now = 30000000;
  energy_only.energy_full = 40000000;
  PowerSupply charge_only = battery(ChargeState::kDischarging, std::nullopt);
  charge_only.charge_now = 1000000;
  charge_only.charge_full = 4000000;
  PowerSupply small = energy_only, large = energy_only;
  small.energy_now = 5000000;
  small.energy_full = 20000000;
  small.capacity = 25;
  large.energy_now = 75000000;
  large.energy_full = 80000000;
  large.capacity = 93;
  struct Case {
    const char* name;
    std::vector<PowerSupply> supplies;
    std::uint8_t percent;
  };
  const Case cases[] = {
      {"capacity above 100 from a worn battery", {battery(ChargeState::kFull, 104)}, 100},
      {"energy without capacity", {energy_only}, 75},
      {"charge without capacity", {charge_only}, 25},
      {"nothing to tell", {battery(ChargeState::kDischarging, std::nullopt)}, 255},
      // Two batteries count as one of their combined size: 80 of 100 Wh.
      {"two batteries by energy", {small, large}, 80},
      {"two batteries by capacity alone",
       {battery(ChargeState::kDischarging, 20), battery(ChargeState::kDischarging, 80)},
       50},
      {"one battery that cannot tell",
       {battery(ChargeState::kDischarging, 20), battery(ChargeState::kDischarging, std::nullopt)},
       255},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(combine_power_supplies(k.supplies).battery_percent, k.percent) << k.name;
  }
}

// A system-scope external supply that is online makes the line online. Any external that reports
// offline makes it offline, even while a battery charges. A battery alone decides by its state:
// discharging is offline, charging, full or not charging is online, and unknown is unknown. A
// charger with device scope is ignored. With no battery, the line is online whatever the adapters
// say.
TEST(CombinePowerSupplies, ACLine) {
  using enum ChargeState;
  PowerSupply device_charger = external(SupplyKind::kExternal, true);
  device_charger.system_scope = false;
  PowerSupply ups_on_mains = battery(kCharging, 90);
  ups_on_mains.kind = SupplyKind::kUps;
  ups_on_mains.online = true;
  struct Case {
    const char* name;
    std::vector<PowerSupply> supplies;
    AcLine ac_line;
  };
  const Case cases[] = {
      {"adapter online",
       {external(SupplyKind::kExternal, true), battery(kDischarging, 50)},
       AcLine::kOnline},
      {"one of several online",
       {external(SupplyKind::kExternal, false), external(SupplyKind::kExternal, true),
        battery(kCharging, 50)},
       AcLine::kOnline},
      {"adapter offline",
       {external(SupplyKind::kExternal, false), battery(kCharging, 50)},
       AcLine::kOffline},
      {"battery alone, discharging", {battery(kDischarging, 50)}, AcLine::kOffline},
      {"battery alone, charging", {battery(kCharging, 50)}, AcLine::kOnline},
      {"battery alone, full", {battery(kFull, 100)}, AcLine::kOnline},
      {"battery alone, not charging", {battery(kNotCharging, 60)}, AcLine::kOnline},
      {"battery alone, unknown", {battery(kUnknown, 60)}, AcLine::kUnknown},
      {"a device's charger does not feed the system",
       {device_charger, battery(kDischarging, 50)},
       AcLine::kOffline},
      {"UPS input on mains", {ups_on_mains}, AcLine::kOnline},
      {"no battery: on mains whatever the adapters say",
       {external(SupplyKind::kExternal, false)},
       AcLine::kOnline},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(combine_power_supplies(k.supplies).ac_line, k.ac_line) << k.name;
  }
}

// An empty list, an absent battery, a battery with device scope and a default PowerSupply all
// leave no system battery. Each gives flag 128, percent 255 and both times unknown.
TEST(CombinePowerSupplies, WithoutASystemBatteryTheMachineIsOnMains) {
  PowerSupply absent = battery(ChargeState::kUnknown, 0);
  absent.present = false;
  PowerSupply mouse = battery(ChargeState::kDischarging, 40);
  mouse.system_scope = false;
  const std::vector<PowerSupply> cases[] = {{}, {absent}, {mouse}, {PowerSupply{}}};
  for (const std::vector<PowerSupply>& supplies : cases) {
    PowerStatus status = combine_power_supplies(supplies);
    EXPECT_EQ(status.ac_line, AcLine::kOnline);
    EXPECT_EQ(status.battery_flags, 128);
    EXPECT_EQ(status.battery_percent, 255);
    EXPECT_EQ(status.seconds_left, kUnknownTime);
    EXPECT_EQ(status.seconds_when_full, kUnknownTime);
  }
}

// With sysfs's micro-units, 40 of 50 Wh at 10 W gives 4 h, that is 14400 s, and 5 h, that is 18000
// s, when full. A charge of 0.12 Ah at 1.2 A gives 360 s, and 4 Ah gives 12000 s. Two batteries
// add their energies: (20 + 30) Wh at 10 W is 18000 s, and 100 Wh at 10 W is 36000 s.
TEST(CombinePowerSupplies, LifeTimeWhileDischarging) {
  using enum ChargeState;
  auto by_energy = [](ChargeState state, std::int64_t now, std::int64_t power) {
    PowerSupply supply = battery(state, 50);
    supply.energy_now = now;
    supply.energy_full = 50000000;
    supply.power_now = power;
    return supply;
  };
  auto by_charge = [](std::int64_t now, std::int64_t current) {
    PowerSupply supply = battery(kDischarging, 50);
    supply.charge_now = now;
    supply.charge_full = 4000000;
    supply.current_now = current;
    return supply;
  };
  PowerSupply gauge = battery(kDischarging, 50);
  gauge.time_to_empty = 1260;
  // Discharging figures that would give 14400 s alone; next to an online adapter they must give
  // unknown.
  PowerSupply on_adapter = by_energy(kDischarging, 40000000, 10000000);
  struct Case {
    const char* name;
    std::vector<PowerSupply> supplies;
    std::uint32_t life_time;
    std::uint32_t full_life_time;
  };
  const Case cases[] = {
      {"energy over power", {by_energy(kDischarging, 40000000, 10000000)}, 14400, 18000},
      {"charge over current", {by_charge(120000, 1200000)}, 360, 12000},
      {"current flowing out counts the same", {by_charge(120000, -1200000)}, 360, 12000},
      {"no power drawn", {by_energy(kDischarging, 40000000, 0)}, kUnknownTime, kUnknownTime},
      {"the gauge's own estimate", {gauge}, 1260, kUnknownTime},
      {"nothing to estimate from", {battery(kDischarging, 50)}, kUnknownTime, kUnknownTime},
      // A battery at rest next to a draining one still holds energy: 50 Wh at 10 W.
      {"two batteries, one at rest",
       {by_energy(kUnknown, 20000000, 0), by_energy(kDischarging, 30000000, 10000000)},
       18000,
       36000},
      {"two batteries in different units",
       {by_energy(kDischarging, 20000000, 10000000), by_charge(120000, 1200000)},
       kUnknownTime,
       kUnknownTime},
      {"too long to tell",
       {by_energy(kDischarging, std::int64_t{1} << 50, 1)},
       kUnknownTime,
       kUnknownTime},
      {"charging", {by_energy(kCharging, 40000000, 10000000)}, kUnknownTime, kUnknownTime},
      {"on mains while the battery drains",
       {external(SupplyKind::kExternal, true), on_adapter},
       kUnknownTime,
       kUnknownTime},
  };
  for (const Case& k : cases) {
    PowerStatus status = combine_power_supplies(k.supplies);
    EXPECT_EQ(status.seconds_left, k.life_time) << k.name;
    EXPECT_EQ(status.seconds_when_full, k.full_life_time) << k.name;
  }
}

// Numbers no battery reports (a fabricated tree, a broken driver) saturate instead of
// overflowing: the percentage stays within 0 to 100, a life time too long to tell is all bits set.
TEST(CombinePowerSupplies, AbsurdNumbersSaturate) {
  using enum ChargeState;
  // Each case would overflow if computed naively. kMax times 100 still gives 100 percent. A kMin
  // energy gives 0 percent and 0 s. Two kMin rates whose sum would wrap give 0 s. An energy of
  // kMax - kMax / 2, which is 2^62, over kMax is just over half, so 50.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto by_energy = [](std::int64_t now, std::int64_t full, std::int64_t power) {
    PowerSupply supply = battery(kDischarging, 50);
    supply.capacity.reset();
    supply.energy_now = now;
    supply.energy_full = full;
    supply.power_now = power;
    return supply;
  };
  struct Case {
    const char* name;
    std::vector<PowerSupply> supplies;
    std::uint8_t percent;
    std::uint32_t life_time;
  };
  const Case cases[] = {
      {"energy times 100", {by_energy(kMax, 1, 1)}, 100, kUnknownTime},
      {"energies summed", {by_energy(kMax, kMax, 1), by_energy(kMax, kMax, 1)}, 100, kUnknownTime},
      {"negative energy", {by_energy(kMin, 1, 1)}, 0, 0},
      // Both rates as large as they come: their sum still says 0 seconds, not a negative rate.
      {"rate of the most negative number",
       {by_energy(1000, 2000, kMin), by_energy(1000, 2000, kMin)},
       50,
       0},
      // Exact where the numbers are large but their ratio is not.
      {"half of the largest energy at 1 µW",
       {by_energy(kMax - kMax / 2, kMax, 1)},
       50,
       kUnknownTime},
  };
  for (const Case& k : cases) {
    PowerStatus status = combine_power_supplies(k.supplies);
    EXPECT_EQ(status.battery_percent, k.percent) << k.name;
    EXPECT_EQ(status.seconds_left, k.life_time) << k.name;
  }
}

// Worked flags: 80 percent discharging gives 1. 20 percent charging gives 2 + 8 = 10. 3 percent
// gives 4. The UPS at 64 percent falls in 33 to 66 and gives 0.
TEST(LivePowerStatus, CapturedHosts) {
  struct Case {
    const char* host;
    AcLine ac_line;
    std::uint8_t flag;
    std::uint8_t percent;
    std::uint32_t life_time;
    std::uint32_t full_life_time;
  };
  const Case cases[] = {
      // A wireless mouse's cell and an idle USB-C port are no system battery.
      {"desktop-without-battery", AcLine::kOnline, 128, 255, kUnknownTime, kUnknownTime},
      // 40 of 50 Wh at 10 W.
      {"laptop-discharging-80", AcLine::kOffline, 1, 80, 14400, 18000},
      {"laptop-charging-20", AcLine::kOnline, 10, 20, kUnknownTime, kUnknownTime},
      // 120 mAh at 1.2 A, the current reported as flowing out.
      {"laptop-critical-3", AcLine::kOffline, 4, 3, 360, 12000},
      // Mains has failed and the UPS runs the machine on its own estimate.
      {"server-ups-only", AcLine::kOffline, 0, 64, 1260, kUnknownTime},
  };
  for (const Case& k : cases) {
    LiveMachine machine(test_data(std::string("hosts/") + k.host));
    const std::optional<PowerStatus> status = machine.power_status();
    ASSERT_TRUE(status) << k.host;
    EXPECT_EQ(status->ac_line, k.ac_line) << k.host;
    EXPECT_EQ(status->battery_flags, k.flag) << k.host;
    EXPECT_EQ(status->battery_percent, k.percent) << k.host;
    EXPECT_EQ(status->seconds_left, k.life_time) << k.host;
    EXPECT_EQ(status->seconds_when_full, k.full_life_time) << k.host;
  }
}

// A root with no sys folder at all yields no status.
TEST(LivePowerStatus, WithoutSysfsNothingCanBeTold) {
  std::filesystem::path root = temp_dir() / "power-no-sysfs";
  std::filesystem::create_directories(root / "proc");
  EXPECT_FALSE(LiveMachine(root).power_status());

  // A kernel without the power-supply class has no folder for it: a machine on mains.
  std::filesystem::create_directories(root / "sys/class/block");
  const std::optional<PowerStatus> status = LiveMachine(root).power_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ac_line, AcLine::kOnline);
  EXPECT_EQ(status->battery_flags, 128);
}

// A status that could not be read is a failed call (the control then reads on mains, "Unknown",
// 0 and 0), never a laptop without a battery.
TEST(LivePowerStatus, SuppliesThatCannotBeReadFail) {
  namespace fs = std::filesystem;
  // Builds a fresh root holding a copy of the captured laptop's power_supply folder. It first
  // removes whatever an earlier run left under the same name.
  auto laptop = [](const std::string& name) {
    fs::path root = temp_dir() / ("power-" + name);
    fs::remove_all(root);
    fs::create_directories(root / "sys/class");
    fs::copy(test_data("hosts/laptop-discharging-80/sys/class/power_supply"),
             root / "sys/class/power_supply", fs::copy_options::recursive);
    return root;
  };
  std::optional<PowerStatus> status = LiveMachine(laptop("intact")).power_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->battery_percent, 80);

  // The class folder cannot be listed.
  fs::path unlisted = laptop("unlisted");
  // A regular file in place of the folder makes listing fail, so power_status must yield no
  // status.
  fs::remove_all(unlisted / "sys/class/power_supply");
  std::ofstream(unlisted / "sys/class/power_supply") << "not a folder\n";
  EXPECT_FALSE(LiveMachine(unlisted).power_status());

  // An attribute file that exists but cannot be opened (a link to itself: ELOOP, which even root
  // meets).
  for (const char* attribute : {"type", "capacity", "status"}) {
    fs::path root = laptop(std::string("unopened-") + attribute);
    fs::path file = root / "sys/class/power_supply/BAT0" / attribute;
    fs::remove(file);
    // The link names itself through a relative target in the same folder, so opening it fails with
    // ELOOP. Each of type, capacity and status is tried on its own copy.
    fs::create_symlink(attribute, file);
    EXPECT_FALSE(LiveMachine(root).power_status()) << attribute;
  }

  // A file the driver refuses to read (here a read that fails with EISDIR) is missing, as on a
  // battery whose gauge answers EIO: the percentage then comes from the energies.
  fs::path refused = laptop("refused");
  fs::remove(refused / "sys/class/power_supply/BAT0/capacity");
  // Capacity becomes a directory, so reading it fails with EISDIR. The percent then comes from the
  // energies, 40 of 50 Wh, which is 80 and gives flag 1.
  fs::create_directory(refused / "sys/class/power_supply/BAT0/capacity");
  status = LiveMachine(refused).power_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->battery_percent, 80);
  EXPECT_EQ(status->battery_flags, 1);
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// This host, against the same folder read independently: whether it has a system battery.
TEST(LivePowerStatus, ThisHost) {
  bool has_battery = false;
  std::error_code error;
  // The error_code form turns a missing folder into no entries, leaving has_battery false.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", error)) {
    std::string type = first_line(entry.path() / "type");
    bool system = first_line(entry.path() / "scope") != "Device";
    bool present = first_line(entry.path() / "present") != "0";
    // Exact-case type texts and the scope and presence rules mirror the parser's, so both sides
    // judge the same supplies.
    if ((type == "Battery" || type == "UPS") && system && present) has_battery = true;
  }
  const std::optional<PowerStatus> status = LiveMachine().power_status();
  ASSERT_TRUE(status);
  if (!has_battery) {
    EXPECT_EQ(status->ac_line, AcLine::kOnline);
    EXPECT_EQ(status->battery_flags, 128);
    EXPECT_EQ(status->battery_percent, 255);
    EXPECT_EQ(status->seconds_left, kUnknownTime);
    return;
  }
  // A host with a system battery must not report 128. On mains or unknown, no time to empty is
  // given, as in the "on mains while the battery drains" case.
  EXPECT_NE(status->battery_flags, 128);
  EXPECT_TRUE(status->battery_percent <= 100 || status->battery_percent == 255);
  EXPECT_TRUE(status->ac_line == AcLine::kOffline || status->ac_line == AcLine::kOnline ||
              status->ac_line == AcLine::kUnknown);
  if (status->ac_line != AcLine::kOffline) {
    EXPECT_EQ(status->seconds_left, kUnknownTime);
  }
}

}  // namespace
