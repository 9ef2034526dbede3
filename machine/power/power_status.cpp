// Power status of the live machine, from /sys/class/power_supply under the root folder.
#include "machine/power/power_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"
#include "probix/ascii.h"

namespace probix {

namespace {

const std::string* find(const SupplyAttributes& attributes, std::string_view name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

std::optional<std::string_view> text_of(const SupplyAttributes& attributes, std::string_view name) {
  const std::string* text = find(attributes, name);
  if (!text) return std::nullopt;
  return trimmed(*text);
}

// The kernel writes every numeric attribute as a decimal integer, negative for a current or power
// that flows out of a battery on some drivers.
std::optional<std::int64_t> number_of(const SupplyAttributes& attributes, std::string_view name) {
  std::optional<std::string_view> text = text_of(attributes, name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

SupplyKind kind_of(std::string_view type) {
  if (type == "Battery") return SupplyKind::kBattery;
  if (type == "UPS") return SupplyKind::kUps;
  // "USB", "USB_C", "USB_PD", "USB_DCP" … and the older "BrickID" feed the machine from outside.
  if (type == "Mains" || type.starts_with("USB") || type == "Wireless" || type == "BrickID") {
    return SupplyKind::kExternal;
  }
  return SupplyKind::kOther;
}

ChargeState state_of(std::string_view status) {
  if (status == "Charging") return ChargeState::kCharging;
  if (status == "Discharging") return ChargeState::kDischarging;
  if (status == "Not charging") return ChargeState::kNotCharging;
  if (status == "Full") return ChargeState::kFull;
  return ChargeState::kUnknown;
}

// Sums and products of attributes are taken twice as wide: a driver's absurd number (or a
// fabricated tree) must not overflow, and every result is brought back into range.
using Wide = __int128;

std::int64_t saturated(Wide value) {
  return static_cast<std::int64_t>(std::clamp<Wide>(value, std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max()));
}

bool is_storage(const PowerSupply& supply) {
  return (supply.kind == SupplyKind::kBattery || supply.kind == SupplyKind::kUps) &&
         supply.system_scope && supply.present;
}

AcLine ac_line_of(const std::vector<const PowerSupply*>& storage,
                  const std::vector<PowerSupply>& supplies) {
  bool any_indicator = false;
  for (const PowerSupply& supply : supplies) {
    if (!supply.system_scope || !supply.online) continue;
    if (supply.kind != SupplyKind::kExternal && supply.kind != SupplyKind::kUps) continue;
    // A UPS's "online" tells whether its own input has mains.
    if (*supply.online) return AcLine::kOnline;
    any_indicator = true;
  }
  if (any_indicator) return AcLine::kOffline;
  bool fed = false;
  for (const PowerSupply* supply : storage) {
    if (supply->state == ChargeState::kDischarging) return AcLine::kOffline;
    if (supply->state != ChargeState::kUnknown) fed = true;
  }
  return fed ? AcLine::kOnline : AcLine::kUnknown;
}

std::optional<std::int64_t> own_percent(const PowerSupply& supply) {
  if (supply.capacity) return supply.capacity;
  if (supply.energy_now && supply.energy_full && *supply.energy_full > 0) {
    return saturated(Wide{*supply.energy_now} * 100 / *supply.energy_full);
  }
  if (supply.charge_now && supply.charge_full && *supply.charge_full > 0) {
    return saturated(Wide{*supply.charge_now} * 100 / *supply.charge_full);
  }
  return std::nullopt;
}

// Sums `now` and `full` over every supply that has both; nullopt when one of them lacks either.
using Field = std::optional<std::int64_t> PowerSupply::*;
std::optional<std::int64_t> ratio_percent(const std::vector<const PowerSupply*>& storage, Field now,
                                          Field full) {
  Wide sum_now = 0, sum_full = 0;
  for (const PowerSupply* supply : storage) {
    if (!(supply->*now) || !(supply->*full)) return std::nullopt;
    sum_now += *(supply->*now);
    sum_full += *(supply->*full);
  }
  if (sum_full <= 0) return std::nullopt;
  return saturated(sum_now * 100 / sum_full);
}

// One battery: its own capacity as the driver reports it. Several: remaining over full energy (or
// charge) of them all, as one battery of their combined size; else the mean of their percentages.
std::optional<std::int64_t> percent_of(const std::vector<const PowerSupply*>& storage) {
  if (storage.size() == 1) return own_percent(*storage.front());
  if (auto by_energy =
          ratio_percent(storage, &PowerSupply::energy_now, &PowerSupply::energy_full)) {
    return by_energy;
  }
  if (auto by_charge =
          ratio_percent(storage, &PowerSupply::charge_now, &PowerSupply::charge_full)) {
    return by_charge;
  }
  Wide sum = 0;
  for (const PowerSupply* supply : storage) {
    std::optional<std::int64_t> p = own_percent(*supply);
    if (!p) return std::nullopt;
    sum += std::clamp<std::int64_t>(*p, 0, 100);
  }
  return saturated(sum / static_cast<Wide>(storage.size()));
}

// Seconds until the storage is drained at the present rate: `amount` (µWh or µAh) over `rate`
// (µW or µA) of all supplies together, so that a battery at rest next to a draining one counts
// with its remaining energy. The sign of the rate differs between drivers and is ignored.
std::optional<std::int64_t> drain_seconds(const std::vector<const PowerSupply*>& storage,
                                          Field amount, Field rate) {
  Wide sum_amount = 0, sum_rate = 0;
  for (const PowerSupply* supply : storage) {
    if (!(supply->*amount) || !(supply->*rate)) return std::nullopt;
    sum_amount += std::max<std::int64_t>(*(supply->*amount), 0);
    Wide rate_now = *(supply->*rate);
    sum_rate += rate_now < 0 ? -rate_now : rate_now;
  }
  if (sum_rate <= 0) return std::nullopt;
  return saturated(sum_amount * 3600 / sum_rate);
}

std::uint32_t life_time(const std::vector<const PowerSupply*>& storage, bool full) {
  std::optional<std::int64_t> seconds =
      drain_seconds(storage, full ? &PowerSupply::energy_full : &PowerSupply::energy_now,
                    &PowerSupply::power_now);
  if (!seconds) {
    seconds = drain_seconds(storage, full ? &PowerSupply::charge_full : &PowerSupply::charge_now,
                            &PowerSupply::current_now);
  }
  if (!seconds && !full && storage.size() == 1) seconds = storage.front()->time_to_empty;
  if (!seconds || *seconds < 0 || *seconds >= kBatterySecondsUnknown) {
    return kBatterySecondsUnknown;
  }
  return static_cast<std::uint32_t>(*seconds);
}

std::uint8_t battery_flags_of(std::optional<std::int64_t> percent, bool charging) {
  if (!percent) return battery_flag::kUnknown;
  std::uint8_t flags = battery_flag::kNone;
  if (*percent > 66) {
    flags = battery_flag::kHigh;
  } else if (*percent < 5) {
    flags = battery_flag::kCritical;
  } else if (*percent < 33) {
    flags = battery_flag::kLow;
  }
  return charging ? static_cast<std::uint8_t>(flags | battery_flag::kCharging) : flags;
}

// One attribute file's first line into `value`; left unset when the file does not exist or the
// driver refuses to read it at this moment (EIO, ENODATA). False when the file exists but cannot
// be opened: then nothing can be told about the supply.
bool read_attribute(const std::filesystem::path& path, std::optional<std::string>& value) {
  value.reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buffer[256];
  ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length < 0) return true;
  std::string_view text(buffer, static_cast<size_t>(length));
  value.emplace(text.substr(0, text.find('\n')));
  return true;
}

}  // namespace

const std::vector<std::string>& power_supply_attribute_names() {
  static const std::vector<std::string> names = {
      "type",        "scope",       "present",          "online",    "status",
      "capacity",    "energy_now",  "energy_full",      "power_now", "charge_now",
      "charge_full", "current_now", "time_to_empty_now"};
  return names;
}

PowerSupply parse_power_supply(const SupplyAttributes& attributes) {
  PowerSupply supply;
  if (auto type = text_of(attributes, "type")) supply.kind = kind_of(*type);
  // A supply without a scope attribute powers the whole system.
  if (auto scope = text_of(attributes, "scope")) supply.system_scope = *scope != "Device";
  if (auto present = number_of(attributes, "present")) supply.present = *present != 0;
  // "online" is 1 for a fixed supply that is connected and 2 for a programmable one.
  if (auto online = number_of(attributes, "online")) supply.online = *online != 0;
  if (auto status = text_of(attributes, "status")) supply.state = state_of(*status);
  supply.capacity = number_of(attributes, "capacity");
  supply.energy_now = number_of(attributes, "energy_now");
  supply.energy_full = number_of(attributes, "energy_full");
  supply.power_now = number_of(attributes, "power_now");
  supply.charge_now = number_of(attributes, "charge_now");
  supply.charge_full = number_of(attributes, "charge_full");
  supply.current_now = number_of(attributes, "current_now");
  supply.time_to_empty = number_of(attributes, "time_to_empty_now");
  return supply;
}

PowerStatus combine_power_supplies(const std::vector<PowerSupply>& supplies) {
  std::vector<const PowerSupply*> storage;
  for (const PowerSupply& supply : supplies) {
    if (is_storage(supply)) storage.push_back(&supply);
  }
  // Nothing stores energy for the whole machine, so it can only be running on mains.
  PowerStatus status;
  if (storage.empty()) return status;
  status.ac_line = ac_line_of(storage, supplies);
  std::optional<std::int64_t> percent = percent_of(storage);
  if (percent) percent = std::clamp<std::int64_t>(*percent, 0, 100);
  bool charging = std::any_of(storage.begin(), storage.end(), [](const PowerSupply* supply) {
    return supply->state == ChargeState::kCharging;
  });
  status.battery_flags = battery_flags_of(percent, charging);
  status.battery_percent = percent ? static_cast<std::uint8_t>(*percent) : kBatteryPercentUnknown;
  if (status.ac_line == AcLine::kOffline) {
    status.seconds_left = life_time(storage, false);
    status.seconds_when_full = life_time(storage, true);
  }
  return status;
}

std::optional<std::vector<PowerSupply>> read_power_supplies(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::vector<PowerSupply>();
    return std::nullopt;
  }
  for (; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    // In sysfs each entry is a link to the supply's device folder; a link whose device has just
    // gone (unplugged between listing and reading) is no supply.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) entries.push_back(it->path());
  }
  if (error) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  std::vector<PowerSupply> supplies;
  SupplyAttributes attributes;
  std::optional<std::string> text;
  for (const std::filesystem::path& entry : entries) {
    attributes.clear();
    for (const std::string& name : power_supply_attribute_names()) {
      if (!read_attribute(entry / name, text)) return std::nullopt;
      if (text) attributes.emplace(name, std::move(*text));
    }
    supplies.push_back(parse_power_supply(attributes));
  }
  return supplies;
}

// Without sysfs nothing can be told, nor when the supplies cannot be read: a laptop must not read
// as a desktop because its battery's files could not be opened. A kernel without any supply has
// an empty class folder, or none at all when it was built without the power-supply class.
std::optional<PowerStatus> LiveMachine::power_status() {
  std::error_code error;
  if (!std::filesystem::is_directory(under_root("/sys/class"), error)) return std::nullopt;
  std::optional<std::vector<PowerSupply>> supplies =
      read_power_supplies(under_root("/sys/class/power_supply"));
  if (!supplies) return std::nullopt;
  return combine_power_supplies(*supplies);
}

}  // namespace probix
