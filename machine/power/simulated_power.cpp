/*
 * Loads a simulated machine's power status and power-action results from its machine file's
 * sections.
 */
#include "machine/power/simulated_power.h"

namespace probix {

void SimulatedPower::load_status(const JsonField& field) {
  field.allow_only({"ac_line", "battery_flag", "percent", "life_time", "full_life_time"});
  // Each status read passes the field's present value, the PowerStatus default such as
  // AcLine::kOnline, as its second argument.
  status.ac_line =
      static_cast<AcLine>(field.u8("ac_line", static_cast<std::uint8_t>(status.ac_line)));
  status.battery_flags = field.u8("battery_flag", status.battery_flags);
  status.battery_percent = field.u8("percent", status.battery_percent);
  status.seconds_left = field.u32("life_time", status.seconds_left);
  status.seconds_when_full = field.u32("full_life_time", status.seconds_when_full);
}

void SimulatedPower::load_actions(const JsonField& field) {
  field.allow_only({"suspend", "power_off", "shutdown", "reboot", "logoff"});
  // Each slot is indexed by its PowerAction's value, the same index action_succeeds reads, so all
  // five actions have a result.
  action_results[static_cast<int>(PowerAction::kSuspend)] = field.boolean("suspend");
  action_results[static_cast<int>(PowerAction::kPowerOff)] = field.boolean("power_off");
  action_results[static_cast<int>(PowerAction::kShutdown)] = field.boolean("shutdown");
  action_results[static_cast<int>(PowerAction::kReboot)] = field.boolean("reboot");
  action_results[static_cast<int>(PowerAction::kLogoff)] = field.boolean("logoff");
}

}  // namespace probix
