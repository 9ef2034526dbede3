// What a machine tells of its power: the mains line and the batteries that run it.
#pragma once

#include <cstdint>

namespace probix {

// The values of each field are those GetSystemPowerStatus reports, so that a simulated machine's
// figures reach the caller unchanged.
enum class AcLine : std::uint8_t { kOffline = 0, kOnline = 1, kUnknown = 255 };

// Battery flags: a charge level, possibly with kCharging; kNoBattery; or kUnknown alone.
namespace battery_flag {
inline constexpr std::uint8_t kNone = 0;  // a charge between low and high
inline constexpr std::uint8_t kHigh = 1;
inline constexpr std::uint8_t kLow = 2;
inline constexpr std::uint8_t kCritical = 4;
inline constexpr std::uint8_t kCharging = 8;
inline constexpr std::uint8_t kNoBattery = 128;
inline constexpr std::uint8_t kUnknown = 255;
}  // namespace battery_flag

inline constexpr std::uint8_t kBatteryPercentUnknown = 255;
inline constexpr std::uint32_t kBatterySecondsUnknown = 0xFFFFFFFFu;

// By default, a machine on mains without a battery.
struct PowerStatus {
  AcLine ac_line = AcLine::kOnline;
  std::uint8_t battery_flags = battery_flag::kNoBattery;
  std::uint8_t battery_percent = kBatteryPercentUnknown;  // 0 to 100
  std::uint32_t seconds_left = kBatterySecondsUnknown;    // on the batteries' present charge
  std::uint32_t seconds_when_full = kBatterySecondsUnknown;
};

}  // namespace probix
