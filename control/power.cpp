// Mains and battery status, and the requests to suspend, shut down, restart and log off. Each
// member asks the system once, at the moment it is used; the requests need no confirmation here,
// since the system decides whether the caller may make them.
#include "qxprobix_ctrl.h"

namespace {

// The whole flag byte is compared: a combination such as high and charging (9) has no text of its
// own.
const char* battery_text(BYTE flag) {
  switch (flag) {
    case BATTERY_FLAG_HIGH:
      return "High";
    case BATTERY_FLAG_LOW:
      return "Low";
    case BATTERY_FLAG_CRITICAL:
      return "Critical";
    case BATTERY_FLAG_CHARGING:
      return "Charging";
    case BATTERY_FLAG_NO_BATTERY:
      return "No system battery";
    default:
      return "Unknown status";
  }
}

}  // namespace

// Only a line known to be off reads false; an unknown line (255) and a failed read give true.
BOOL CQXProbixCtrl::GetACOnLine() {
  SYSTEM_POWER_STATUS status;
  if (!GetSystemPowerStatus(&status)) return TRUE;
  return status.ACLineStatus != AC_LINE_OFFLINE;
}

BSTR CQXProbixCtrl::GetBatteryStatus() {
  CString strResult = "Unknown";
  SYSTEM_POWER_STATUS status;
  if (GetSystemPowerStatus(&status)) strResult = battery_text(status.BatteryFlag);
  return strResult.AllocSysString();
}

// 0 to 100, or 255 when the system cannot tell.
LONG CQXProbixCtrl::GetBatteryPercent() {
  SYSTEM_POWER_STATUS status;
  if (!GetSystemPowerStatus(&status)) return 0;
  return static_cast<LONG>(status.BatteryLifePercent);
}

// Seconds, unscaled; an unknown time (all bits set) reaches the client as -1.
LONG CQXProbixCtrl::GetBatteryLifeTime() {
  SYSTEM_POWER_STATUS status;
  if (!GetSystemPowerStatus(&status)) return 0;
  return static_cast<LONG>(status.BatteryLifeTime);
}

BOOL CQXProbixCtrl::SuspendSystem() {
  return SetSystemPowerState(TRUE, TRUE);
}

// Power off where the machine can, else shut down: both requests are always made, and the second
// one's result is the answer.
BOOL CQXProbixCtrl::ShutdownSystem() {
  ExitWindowsEx(EWX_POWEROFF, 0);
  return ExitWindowsEx(EWX_SHUTDOWN, 0);
}

BOOL CQXProbixCtrl::RestartComputer() {
  return ExitWindowsEx(EWX_REBOOT, 0);
}

BOOL CQXProbixCtrl::Logoff() {
  return ExitWindowsEx(EWX_LOGOFF, 0);
}
