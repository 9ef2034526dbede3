// HKEY_DYN_DATA\PerfStats\StartStat, StatData and StopStat on the live machine.
#include "machine/statistics/perf_stats.h"

#include <dirent.h>
#include <sys/sysinfo.h>

#include <charconv>

#include "machine/io/kernel_file.h"
#include "machine/memory/meminfo.h"
#include "machine/live/live_machine.h"
#include "machine/registry_tree.h"

namespace probix {

namespace {

enum Counter {
  kCpuUsage,
  kThreads,
  kVirtualMachines,
  kDiskCache,
  kLocked,
  kSwapInUse,
  kSwapFile,
  kSwappable,
  kCounterCount
};

// Value names under each of the three keys, as Windows 95 names its counters.
constexpr std::string_view kCounterNames[kCounterCount] = {
    "KERNEL\\CPUUsage", "KERNEL\\Threads",       "KERNEL\\VMs",      "VMM\\cpgDiskcache",
    "VMM\\cpgLocked",   "VMM\\cpgSwapfileInUse", "VMM\\cpgSwapfile", "VMM\\cpgSwap"};

// Callers nearly always spell a name as it is listed: that costs one comparison of bytes, and only
// a name of the same length is compared letter by letter without case.
bool same_name(std::string_view listed, std::string_view name) {
  return listed.size() == name.size() && (listed == name || names_equal(listed, name));
}

int find_counter(std::string_view name) {
  for (int i = 0; i < kCounterCount; ++i) {
    if (same_name(kCounterNames[i], name)) return i;
  }
  return -1;
}

bool next_number(std::string_view& text, std::uint64_t& value) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  auto [next, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  return true;
}

// A key with a few fixed subkeys and no values.
class BranchKey : public RegistryNode {
 public:
  void add(std::string_view name, const RegistryNode* node) {
    names_[count_] = name;
    nodes_[count_] = node;
    ++count_;
  }
  bool allows_full_access() const override { return true; }
  size_t subkey_count() const override { return count_; }
  std::string_view subkey_name(size_t index) const override {
    return index < count_ ? names_[index] : std::string_view();
  }
  const RegistryNode* subkey(size_t index) const override {
    return index < count_ ? nodes_[index] : nullptr;
  }
  const RegistryNode* find_subkey(std::string_view name) const override {
    for (size_t i = 0; i < count_; ++i) {
      if (same_name(names_[i], name)) return nodes_[i];
    }
    return nullptr;
  }
  size_t value_count() const override { return 0; }
  std::string_view value_name(size_t) const override { return {}; }
  bool read_value(std::string_view, DWORD&, std::string&) const override { return false; }

 private:
  std::string_view names_[3];
  const RegistryNode* nodes_[3] = {};
  size_t count_ = 0;
};

class PerfStats;

// StartStat, StatData or StopStat: one value per counter, 4 bytes little-endian (REG_BINARY, as
// Windows 95 stores them). Only StatData computes anything; a start or stop request reads no file.
class CounterKey : public RegistryNode {
 public:
  enum Role { kStart, kData, kStop };
  CounterKey(const PerfStats& stats, Role role) : stats_(stats), role_(role) {}
  bool allows_full_access() const override { return true; }
  size_t subkey_count() const override { return 0; }
  std::string_view subkey_name(size_t) const override { return {}; }
  const RegistryNode* subkey(size_t) const override { return nullptr; }
  const RegistryNode* find_subkey(std::string_view) const override { return nullptr; }
  size_t value_count() const override { return kCounterCount; }
  std::string_view value_name(size_t index) const override {
    return index < kCounterCount ? kCounterNames[index] : std::string_view();
  }
  bool read_value(std::string_view name, DWORD& type, std::string& bytes) const override;

 private:
  const PerfStats& stats_;
  Role role_;
};

class PerfStats {
 public:
  PerfStats(const std::filesystem::path& root, std::shared_ptr<MemInfoSnapshot> meminfo)
      : start_(*this, CounterKey::kStart),
        data_(*this, CounterKey::kData),
        stop_(*this, CounterKey::kStop),
        meminfo_(std::move(meminfo)),
        stat_(root, "/proc/stat"),
        loadavg_(root, "/proc/loadavg"),
        host_(root == "/"),
        kvm_((root / "sys/kernel/debug/kvm").string()) {
    root_.add("PerfStats", &perf_stats_);
    perf_stats_.add("StartStat", &start_);
    perf_stats_.add("StatData", &data_);
    perf_stats_.add("StopStat", &stop_);
  }

  const RegistryNode& root() const { return root_; }

  std::uint32_t value(int counter) const {
    switch (counter) {
      case kCpuUsage:
        return cpu_.read(CpuUsageMeter::Clock::now(), [this](CpuTimes& times) {
          char buffer[1024];  // the "cpu" line comes first
          std::string_view text;
          return stat_.read(buffer, sizeof buffer, text) && parse_cpu_times(text, times);
        });
      case kThreads:
        return threads();
      case kVirtualMachines:
        return 1 + guests();
      default:
        break;
    }
    if (counter == kSwapInUse || counter == kSwapFile) {
      SwapFigures swap;
      if (!meminfo_->read_swap(swap)) return 0;
      return saturate32(counter == kSwapFile ? swap.total
                                             : swap.total - std::min(swap.free, swap.total));
    }
    MemInfo info;
    if (!meminfo_->read(info)) return 0;
    switch (counter) {
      case kDiskCache:
        return saturate32(info.cached + info.buffers);
      case kLocked:
        return saturate32(info.mlocked);
      case kSwappable:
        return saturate32(info.anon_pages);
      default:
        return 0;
    }
  }

 private:
  // sysinfo(2) asks the running host's kernel; a captured tree has only its files.
  std::uint32_t threads() const {
    return threads_.read(
        ThreadCounter::Clock::now(),
        [this](std::uint32_t& count) {
          struct sysinfo info;
          if (!host_ || sysinfo(&info) != 0) return false;
          count = info.procs;
          return true;
        },
        [this](std::uint32_t& count) {
          char buffer[256];
          std::string_view text;
          return loadavg_.read(buffer, sizeof buffer, text) && parse_loadavg_threads(text, count);
        });
  }

  // Guests of the kernel's own hypervisor: KVM gives each virtual machine a folder
  // "<pid>-<fd>" in debugfs (Documentation/virt/kvm/api.rst). Without access to debugfs (it is
  // root's), no guest can be counted; that is found out once.
  std::uint32_t guests() const {
    std::call_once(kvm_checked_, [this] {
      DIR* dir = opendir(kvm_.c_str());
      kvm_readable_ = dir != nullptr;
      if (dir) closedir(dir);
    });
    if (!kvm_readable_) return 0;
    DIR* dir = opendir(kvm_.c_str());
    if (!dir) return 0;
    std::uint32_t count = 0;
    while (const dirent* entry = readdir(dir)) {
      std::string_view name(entry->d_name);
      size_t dash = name.find('-');
      if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) continue;
      if (name.find_first_not_of("0123456789-") != std::string_view::npos) continue;
      if (name.find('-', dash + 1) != std::string_view::npos) continue;
      ++count;
    }
    closedir(dir);
    return count;
  }

  BranchKey root_;
  BranchKey perf_stats_;
  CounterKey start_;
  CounterKey data_;
  CounterKey stop_;
  std::shared_ptr<MemInfoSnapshot> meminfo_;
  KernelFile stat_;
  KernelFile loadavg_;
  bool host_;
  std::string kvm_;
  mutable std::once_flag kvm_checked_;
  mutable bool kvm_readable_ = false;
  mutable CpuUsageMeter cpu_;
  mutable ThreadCounter threads_;
};

bool CounterKey::read_value(std::string_view name, DWORD& type, std::string& bytes) const {
  int counter = find_counter(name);
  if (counter < 0) return false;
  std::uint32_t value = role_ == kData ? stats_.value(counter) : 0;
  const char little_endian[4] = {
      static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
      static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  bytes.assign(little_endian, sizeof little_endian);
  type = REG_BINARY;
  return true;
}

}  // namespace

bool parse_cpu_times(std::string_view stat, CpuTimes& times) {
  if (stat.substr(0, 4) != "cpu ") return false;
  std::string_view rest = stat.substr(3, stat.find('\n') - 3);
  // user nice system idle iowait irq softirq steal; older kernels stop after fewer fields.
  std::uint64_t fields[8] = {};
  int count = 0;
  while (count < 8 && next_number(rest, fields[count])) ++count;
  if (count < 4) return false;
  std::uint64_t idle = fields[3] + fields[4];
  std::uint64_t busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
  times = {busy, busy + idle};
  return true;
}

bool parse_loadavg_threads(std::string_view loadavg, std::uint32_t& threads) {
  size_t slash = loadavg.find('/');
  if (slash == std::string_view::npos) return false;
  const char* start = loadavg.data() + slash + 1;
  auto [next, ec] = std::from_chars(start, loadavg.data() + loadavg.size(), threads);
  return ec == std::errc() && next != start;
}

std::uint32_t CpuUsageMeter::percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  std::uint64_t value = (part * 100 + whole / 2) / whole;
  return value > 100 ? 100 : static_cast<std::uint32_t>(value);
}

std::shared_ptr<const RegistryNode> make_perf_stats(const std::filesystem::path& root,
                                                    std::shared_ptr<MemInfoSnapshot> meminfo) {
  auto stats = std::make_shared<PerfStats>(root, std::move(meminfo));
  return std::shared_ptr<const RegistryNode>(stats, &stats->root());
}

std::shared_ptr<const RegistryNode> LiveMachine::dyn_data() {
  return perf_stats_;
}

}  // namespace probix
