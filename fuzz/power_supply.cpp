// Power supplies as any attribute files: lines "NAME=VALUE" of one supply, supplies apart by an
// empty line; each is parsed and all are combined into the machine's power status.
#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/power/power_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<probix::PowerSupply> supplies;
  probix::SupplyAttributes attributes;
  for (;;) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.empty()) {
      if (!attributes.empty()) supplies.push_back(probix::parse_power_supply(attributes));
      attributes.clear();
    } else {
      size_t equals = line.find('=');
      attributes[std::string(line.substr(0, equals))] =
          equals == std::string_view::npos ? std::string() : std::string(line.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (!attributes.empty()) supplies.push_back(probix::parse_power_supply(attributes));
  const probix::PowerStatus status = probix::combine_power_supplies(supplies);
  if (status.battery_percent > 100 && status.battery_percent != probix::kBatteryPercentUnknown) {
    __builtin_trap();
  }
  return 0;
}
