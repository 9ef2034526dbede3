// What one scrape reads from the control, and the table of its single-valued facts. The reader
// fills Facts through IDispatch; the exposition writes them. Neither knows the other's side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probix::exporter {

// How a member's number becomes a sample.
enum class Reading : unsigned char {
  kBytes,    // a byte count through the control's unit scaling; all bits set means saturated
  kPercent,  // a whole percent 0 to 100, exposed as a ratio; anything else is unknown
  kSeconds,  // seconds; all bits set means unknown
  kNumber,   // a plain number
  kFlag,     // a Boolean, exposed as 0 or 1
};

// The groups of facts a scrape reads, in the order it reads them; each is a collector that can
// be turned off (--no-collector.NAME) or asked for alone (collect[]=NAME). A scrape that reaches
// its deadline answers with the groups complete by then.
enum class Part : unsigned char {
  kSystem,      // identity and operating system
  kMemory,      // physical memory, commit, page size
  kStatistics,  // the dynamic statistics: processor usage, threads, cache, swap
  kPower,       // mains and battery
  kDrives,
  kDevices,
  kPrinters,
};
inline constexpr const char* kPartNames[] = {"system", "memory",  "statistics", "power",
                                             "drives", "devices", "printers"};
inline constexpr std::size_t kPartCount = std::size(kPartNames);
inline constexpr unsigned kAllParts = (1u << kPartCount) - 1;

inline constexpr unsigned part_bit(Part part) {
  return 1u << static_cast<unsigned>(part);
}

struct ScalarMetric {
  const char* member;  // the control's property
  const char* name;    // the metric family, by Prometheus naming conventions
  const char* help;
  Reading reading;
  Part part;
};

inline constexpr ScalarMetric kScalarMetrics[] = {
    {"PhysicalMemory", "probix_memory_total_bytes", "Physical memory.", Reading::kBytes,
     Part::kMemory},
    {"FreePhysicalMemory", "probix_memory_available_bytes",
     "Physical memory available to programs without swapping.", Reading::kBytes, Part::kMemory},
    {"VirtualMemory", "probix_commit_limit_bytes", "Physical memory plus swap space.",
     Reading::kBytes, Part::kMemory},
    {"FreeVirtualMemory", "probix_commit_available_bytes",
     "Available physical memory plus free swap space.", Reading::kBytes, Part::kMemory},
    {"MemoryLoad", "probix_memory_load_ratio", "Share of physical memory in use.",
     Reading::kPercent, Part::kMemory},
    {"PageSize", "probix_page_size_bytes", "Size of a memory page.", Reading::kNumber,
     Part::kMemory},
    {"ProcessorUsage", "probix_cpu_usage_ratio", "Share of processor time in use, whole machine.",
     Reading::kPercent, Part::kStatistics},
    {"Threads", "probix_threads", "Threads runnable or running.", Reading::kNumber,
     Part::kStatistics},
    {"VirtualMachines", "probix_virtual_machines", "Virtual machines: the host and its guests.",
     Reading::kNumber, Part::kStatistics},
    {"DiskCacheSize", "probix_disk_cache_bytes", "Memory used as file cache.", Reading::kBytes,
     Part::kStatistics},
    {"LockedMemory", "probix_locked_memory_bytes", "Memory locked in place.", Reading::kBytes,
     Part::kStatistics},
    {"SwapSize", "probix_swap_size_bytes", "Swap space.", Reading::kBytes, Part::kStatistics},
    {"SwapUsed", "probix_swap_used_bytes", "Swap space in use.", Reading::kBytes,
     Part::kStatistics},
    {"SwapMemory", "probix_swappable_memory_bytes", "Memory that could be swapped out.",
     Reading::kBytes, Part::kStatistics},
    {"ACOnLine", "probix_ac_online", "1 when the machine runs on mains power.", Reading::kFlag,
     Part::kPower},
    {"BatteryPercent", "probix_battery_charge_ratio", "Charge of the system battery.",
     Reading::kPercent, Part::kPower},
    {"BatteryLifeTime", "probix_battery_remaining_seconds",
     "Time the battery lasts at the present rate, while on battery.", Reading::kSeconds,
     Part::kPower},
};
inline constexpr std::size_t kScalarCount = std::size(kScalarMetrics);

// The device members of the control, one per device class, and the printer member.
inline constexpr const char* kDeviceMembers[] = {
    "Keyboard", "CDROM", "DiskDrive",    "Display",        "FDC",  "HDC",        "Modem",
    "Monitor",  "Mouse", "SystemDevice", "NetworkAdapter", "Port", "Multimedia", "Protocol",
    "NetClient"};
inline constexpr std::size_t kDeviceMemberCount = std::size(kDeviceMembers);

struct DriveFacts {
  char letter = 0;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> free_bytes;
  std::string type;
  std::string file_system;
  std::string label;
  std::uint32_t serial = 0;
  std::int32_t max_filename = 0;
  bool device_error = false;   // its space could not be read, though it has a medium
  bool medium_present = true;  // false for a drive of removable media with none in it
};

struct DeviceFacts {
  std::size_t member = 0;  // into kDeviceMembers
  std::string description;
};

struct Facts {
  std::array<std::optional<double>, kScalarCount> scalars{};
  std::string computer_name;
  std::string user_name;
  std::string platform;
  std::string os_version;  // major.minor.build
  std::string processor_type;
  std::string battery_status;
  std::vector<DriveFacts> drives;
  std::vector<DeviceFacts> devices;
  std::vector<std::string> printers;
};

// How a scrape went, as its answer reports it.
struct ScrapeStatus {
  unsigned parts_wanted = kAllParts;  // part_bit()s of the parts this answer is for
  unsigned parts_done = kAllParts;    // part_bit()s of the parts whose facts are complete
  std::optional<Part> timed_out;      // the part being read when the deadline came
  double duration_seconds = 0;
  int failed_reads = 0;  // reads of the control and the spooler that failed
  // Each part's own, for the parts done.
  std::array<double, kPartCount> part_seconds{};
  std::array<int, kPartCount> part_failed_reads{};
};

}  // namespace probix::exporter
