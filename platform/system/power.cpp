// GetSystemPowerStatus, SetSystemPowerState, ExitWindowsEx.
#include <optional>

#include "machine/machine.h"

namespace {

static_assert(static_cast<BYTE>(probix::AcLine::kOnline) == AC_LINE_ONLINE);
static_assert(static_cast<BYTE>(probix::AcLine::kUnknown) == AC_LINE_UNKNOWN);
static_assert(probix::battery_flag::kNoBattery == BATTERY_FLAG_NO_BATTERY);
static_assert(probix::battery_flag::kCharging == BATTERY_FLAG_CHARGING);
static_assert(probix::kBatterySecondsUnknown == BATTERY_LIFE_UNKNOWN);

BOOL request(probix::PowerAction action) {
  if (!probix::current_machine().request_power_action(action)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

// The caller's record is written only when the status can be told.
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
  if (!lpSystemPowerStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<probix::PowerStatus> status = probix::current_machine().power_status();
  if (!status) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *lpSystemPowerStatus = SYSTEM_POWER_STATUS{};
  lpSystemPowerStatus->ACLineStatus = static_cast<BYTE>(status->ac_line);
  lpSystemPowerStatus->BatteryFlag = status->battery_flags;
  lpSystemPowerStatus->BatteryLifePercent = status->battery_percent;
  lpSystemPowerStatus->BatteryLifeTime = status->seconds_left;
  lpSystemPowerStatus->BatteryFullLifeTime = status->seconds_when_full;
  return TRUE;
}

// Only suspending is offered; a request to hibernate (fSuspend FALSE) is refused. The live machine
// asks for the suspend that ignores blocking inhibitor locks where the caller may (docs/power.md);
// fForce makes no difference, since the only caller, SuspendSystem, always forces.
BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL fForce) {
  static_cast<void>(fForce);
  if (!fSuspend) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return request(probix::PowerAction::kSuspend);
}

// The shutdown type is taken from EWX_SHUTDOWN, EWX_REBOOT and EWX_POWEROFF: a reboot or a
// power-off includes the shutdown, so EWX_SHUTDOWN combines with either; none of them asks for a
// log-off. Rebooting and powering off at once is refused. Every other bit (EWX_FORCE,
// EWX_FORCEIFHUNG, …) and the reason code are accepted and have no effect: how running programs
// are ended is the session manager's business.
BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  static_cast<void>(dwReason);
  const bool reboot = (uFlags & EWX_REBOOT) != 0;
  const bool power_off = (uFlags & EWX_POWEROFF) != 0;
  if (reboot && power_off) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (reboot) return request(probix::PowerAction::kReboot);
  if (power_off) return request(probix::PowerAction::kPowerOff);
  if (uFlags & EWX_SHUTDOWN) return request(probix::PowerAction::kShutdown);
  return request(probix::PowerAction::kLogoff);
}

}  // extern "C"
