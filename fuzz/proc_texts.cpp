// The live machine's parsers of /proc texts, each given the same bytes: meminfo, stat, loadavg,
// the kernel release, net/protocols, filesystems and the module lists.
#include <cstdint>
#include <string_view>

#include "machine/devices/hardware_tree.h"
#include "machine/identity/identity.h"
#include "machine/memory/meminfo.h"
#include "machine/statistics/perf_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const probix::MemInfo info = probix::parse_meminfo(text);
  if (probix::memory_figures_from(info).load_percent > 100) __builtin_trap();
  probix::CpuTimes times;
  if (probix::parse_cpu_times(text, times) && times.busy > times.total) __builtin_trap();
  std::uint32_t threads = 0;
  probix::parse_loadavg_threads(text, threads);
  probix::OsVersion version;
  probix::parse_kernel_release(text, version);
  probix::short_host_name(text);
  probix::network_protocols(text);
  probix::network_clients(text, probix::module_names(text));
  return 0;
}
