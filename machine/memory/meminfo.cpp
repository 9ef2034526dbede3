// The live machine's memory status, from /proc/meminfo, and its swap figures, from sysinfo(2).
#include "machine/memory/meminfo.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <charconv>

#include "machine/io/kernel_file.h"
#include "machine/live/live_machine.h"

namespace probix {

namespace {

// One meminfo line: its name, the member its amount goes to, and, for two fields only, a member
// flagging that the line was seen.
struct Field {
  std::string_view name;
  std::uint64_t MemInfo::*value;
  bool MemInfo::*present;
};

bool MemInfo::*const kNoFlag = nullptr;

// Must equal the rows of kFields: parse_meminfo stops scanning once it has matched this many
// lines.
constexpr int kFieldCount = 9;

const Field kFields[kFieldCount] = {
    {"MemTotal", &MemInfo::mem_total, &MemInfo::has_mem_total},
    {"MemFree", &MemInfo::mem_free, kNoFlag},
    {"MemAvailable", &MemInfo::mem_available, &MemInfo::has_mem_available},
    {"Buffers", &MemInfo::buffers, kNoFlag},
    {"Cached", &MemInfo::cached, kNoFlag},
    {"SwapTotal", &MemInfo::swap_total, kNoFlag},
    {"SwapFree", &MemInfo::swap_free, kNoFlag},
    {"Mlocked", &MemInfo::mlocked, kNoFlag},
    {"AnonPages", &MemInfo::anon_pages, kNoFlag},
};

// "   123456 kB" as bytes; a number without a unit (a page count) as it stands.
std::uint64_t parse_amount(std::string_view text) {
  // Example: "   123456 kB" skips the blanks, reads 123456, sees "kB" and gives 123456 × 1024 =
  // 126418944 bytes.
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [next, ec] = std::from_chars(text.data() + start, end, value);
  // Text with no leading digits, or a number past 64 bits, gives 0.
  if (ec != std::errc()) return 0;
  std::string_view unit(next, static_cast<size_t>(end - next));
  size_t unit_start = unit.find_first_not_of(" \t");
  if (unit_start != std::string_view::npos && unit.substr(unit_start, 2) == "kB") value *= 1024;
  return value;
}

}  // namespace

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  int found = 0;
  for (std::string_view line : Lines(text)) {
    if (found == kFieldCount) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    for (const Field& field : kFields) {
      if (name != field.name) continue;
      info.*field.value = parse_amount(line.substr(colon + 1));
      if (field.present) info.*field.present = true;
      ++found;
      break;
    }
  }
  return info;
}

std::uint64_t available_memory(const MemInfo& info) {
  // Example without MemAvailable: MemFree 100 + Buffers 20 + Cached 300 = 420, then cut to
  // MemTotal if that is smaller.
  std::uint64_t available =
      info.has_mem_available ? info.mem_available : info.mem_free + info.buffers + info.cached;
  return std::min(available, info.mem_total);
}

MemoryFigures memory_figures_from(const MemInfo& info) {
  MemoryFigures figures;
  // Also keeps the division below from dividing by zero.
  if (!info.has_mem_total || info.mem_total == 0) return figures;
  std::uint64_t available = available_memory(info);
  std::uint64_t used = info.mem_total - available;
  // Adding half of MemTotal rounds to nearest: MemTotal 8000 and available 3000 give (5000 × 100 +
  // 4000) / 8000 = 63, from 62.5.
  figures.load_percent =
      static_cast<std::uint32_t>((used * 100 + info.mem_total / 2) / info.mem_total);
  figures.total_physical = info.mem_total;
  figures.available_physical = available;
  figures.total_page_file = info.mem_total + info.swap_total;
  // Since available is at most MemTotal and free swap is cut to SwapTotal, available page file
  // never exceeds total page file.
  figures.available_page_file = available + std::min(info.swap_free, info.swap_total);
  return figures;
}

SwapFigures swap_from_sysinfo(std::uint64_t total_swap, std::uint64_t free_swap,
                              std::uint32_t mem_unit) {
  std::uint64_t unit = mem_unit ? mem_unit : 1;  // 0 before Linux 2.3.48, which gave bytes
  return {total_swap * unit, free_swap * unit};
}

MemInfoSnapshot::MemInfoSnapshot(const std::filesystem::path& root, Clock::duration lifetime)
    : file_(root, "/proc/meminfo"), host_(root == "/"), lifetime_(lifetime) {}

bool MemInfoSnapshot::sample_file(MemInfo& info) const {
  // Only the file's first 8192 bytes are parsed; a field past them stays 0 with its flag false.
  char buffer[8192];
  std::string_view text;
  if (!file_.read(buffer, sizeof buffer, text)) return false;
  info = parse_meminfo(text);
  return true;
}

bool MemInfoSnapshot::read(MemInfo& info) {
  return read(Clock::now(), info, [this](MemInfo& fresh) { return sample_file(fresh); });
}

// A captured tree has no kernel to ask: its file gives the swap figures too.
bool MemInfoSnapshot::read_swap(SwapFigures& swap) {
  return read_swap(Clock::now(), swap, [this](SwapFigures& fresh) {
    // On the host, sysinfo(2) answers alone; the file is read only for a later whole read.
    if (host_) {
      struct sysinfo info;
      if (sysinfo(&info) != 0) return false;
      fresh = swap_from_sysinfo(info.totalswap, info.freeswap, info.mem_unit);
      return true;
    }
    MemInfo file;
    if (!sample_file(file)) return false;
    // Already in bytes: parse_amount multiplied the kB figures.
    fresh = {file.swap_total, file.swap_free};
    return true;
  });
}

void MemInfoSnapshot::expire() {
  std::lock_guard lock(mutex_);
  // Taken under the lock that read and read_swap hold, so a read in progress still finishes with
  // the reading it had.
  valid_ = false;
}

MemoryFigures LiveMachine::memory_figures() {
  MemInfo info;
  // A failed read passes an empty MemInfo, which lacks MemTotal, so every figure is 0.
  return memory_figures_from(meminfo_->read(info) ? info : MemInfo{});
}

}  // namespace probix
