#include "machine/power/simulated_power.h"

namespace probix {

void SimulatedPower::load_status(const JsonField& field) {
  field.allow_only({"ac_line", "battery_flag", "percent", "life_time", "full_life_time"});
  status.ACLineStatus = field.u8("ac_line", status.ACLineStatus);
  status.BatteryFlag = field.u8("battery_flag", status.BatteryFlag);
  status.BatteryLifePercent = field.u8("percent", status.BatteryLifePercent);
  status.BatteryLifeTime = field.u32("life_time", status.BatteryLifeTime);
  status.BatteryFullLifeTime = field.u32("full_life_time", status.BatteryFullLifeTime);
}

void SimulatedPower::load_actions(const JsonField& field) {
  field.allow_only({"suspend", "power_off", "shutdown", "reboot", "logoff"});
  action_results[static_cast<int>(PowerAction::kSuspend)] = field.boolean("suspend");
  action_results[static_cast<int>(PowerAction::kPowerOff)] = field.boolean("power_off");
  action_results[static_cast<int>(PowerAction::kShutdown)] = field.boolean("shutdown");
  action_results[static_cast<int>(PowerAction::kReboot)] = field.boolean("reboot");
  action_results[static_cast<int>(PowerAction::kLogoff)] = field.boolean("logoff");
}

}  // namespace probix
