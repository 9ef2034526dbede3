// The Linux machine the process runs on. Facts are read from /proc and /sys under a root folder
// (default "/"), so that the same parsers also run on trees captured from other hosts.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "machine/memory/meminfo.h"
#include "machine/statistics/perf_stats.h"
#include "machine/machine.h"

namespace probix {

struct HardwareTreeSources;

class LiveMachine : public Machine {
 public:
  explicit LiveMachine(std::filesystem::path root = "/");
  ~LiveMachine() override;

  const std::filesystem::path& root() const { return root_; }
  // Path of a file under the root folder, for `absolute` such as "/proc/meminfo".
  std::filesystem::path under_root(std::string_view absolute) const;

  bool computer_name(std::string& name) override;
  bool user_name(std::string& name) override;
  bool set_computer_name(std::string_view name) override;
  std::optional<OsVersion> os_version() override;
  ProcessorFacts processor_facts() override;
  MemoryFigures memory_figures() override;
  std::shared_ptr<const RegistryNode> dyn_data() override;
  std::shared_ptr<const RegistryNode> hardware_tree() override;
  std::vector<DriveEntry> drives() override;
  Outcome<DiskSpace> disk_space(char drive) override;
  UINT drive_type(char drive) override;
  Outcome<> volume_information(char drive, VolumeInformation& info) override;
  char current_drive() override;
  bool set_current_drive(char drive) override;
  std::optional<PowerStatus> power_status() override;
  bool request_power_action(PowerAction action) override;
  bool printers(std::vector<PrinterEntry>& printers) override;

  // The reading of /proc/meminfo that memory and swap reads share (memory/meminfo.h).
  MemInfoSnapshot& meminfo_snapshot() { return *meminfo_; }

 private:
  std::filesystem::path root_;
  bool host_root_;  // root is "/": kernel facts may come straight from system calls

  // HKEY_LOCAL_MACHINE\Enum as last built, and when (devices/hardware_tree_scan.cpp).
  std::mutex hardware_tree_mutex_;
  std::shared_ptr<const RegistryNode> hardware_tree_;
  std::chrono::steady_clock::time_point hardware_tree_built_;
  // What it was read from, to keep it past its two seconds while that stays the same; null when
  // it cannot be told (a captured tree, udev's records changed just before).
  std::shared_ptr<const HardwareTreeSources> hardware_tree_sources_;

  // The drive map and the volume labels, kept until the mount table changes (drives/volumes.cpp).
  class DriveCache;
  Outcome<> volume_statvfs(char drive, struct statvfs& fs);
  DriveCache& drive_cache();
  DriveCache& fresh_drive_cache();
  std::once_flag drive_cache_once_;
  std::shared_ptr<DriveCache> drive_cache_;
  std::uint32_t processors_ = 1;
  // A captured tree is read afresh each time, so that a rewritten file is seen at once.
  std::shared_ptr<MemInfoSnapshot> meminfo_ = std::make_shared<MemInfoSnapshot>(
      root_, host_root_ ? MemInfoSnapshot::kLifetime : MemInfoSnapshot::Clock::duration::zero());
  // HKEY_DYN_DATA\PerfStats, computed when read (statistics/perf_stats.cpp).
  std::shared_ptr<const RegistryNode> perf_stats_ = make_perf_stats(root_, meminfo_);
};

}  // namespace probix
