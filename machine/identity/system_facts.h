// What a machine tells of its operating system and processors.
#pragma once

#include <array>
#include <cstdint>

namespace probix {

// The values are those GetVersionExA reports, so that a simulated machine's ids reach the caller
// unchanged; kLinux is the live machine's own id, which no Windows release uses ("LNXU").
enum class OsPlatform : std::uint32_t { kWin32s = 0, kWindows = 1, kNt = 2, kLinux = 0x4C4E5855u };

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  OsPlatform platform = OsPlatform::kWin32s;
  // The service-pack text, NUL-terminated; held in place so that a version read does not allocate.
  std::array<char, 128> service_pack{};
};

// The values are those GetSystemInfo reports.
enum class ProcessorArchitecture : std::uint16_t {
  kIntel = 0,
  kArm = 5,
  kAmd64 = 9,
  kArm64 = 12,
  kUnknown = 0xFFFF,
};
enum class ProcessorType : std::uint32_t { kNone = 0, kPentium = 586, kArm = 2577 };

// All zeros when the machine cannot tell.
struct ProcessorFacts {
  ProcessorArchitecture architecture = ProcessorArchitecture::kIntel;
  ProcessorType type = ProcessorType::kNone;
  std::uint16_t level = 0;
  std::uint16_t revision = 0;
  std::uint32_t count = 0;
  std::uint32_t page_size = 0;
  std::uint32_t allocation_granularity = 0;
  // The lowest and highest address a program's own memory may have.
  std::uintptr_t lowest_application_address = 0;
  std::uintptr_t highest_application_address = 0;
};

}  // namespace probix
