// /proc/meminfo as the live machine reads it: the parser on exact inputs, captured hosts, and
// this host against a second kernel source.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include "machine/live/live_machine.h"
#include "machine/live/memory.h"
#include "test_support.h"

using namespace probix;
using namespace probix::testing;

namespace {

constexpr std::uint64_t kKiB = 1024;

TEST(Meminfo, ParsesTheFieldsItNeedsInAnyOrderAndForm) {
  struct Case {
    const char* label;
    const char* text;
    std::uint64_t total, available, cached, anon;
    bool has_total, has_available;
  };
  const Case cases[] = {
      {"usual",
       "MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 50 kB\nCached: 7 kB\n"
       "AnonPages: 3 kB\n",
       100 * kKiB, 50 * kKiB, 7 * kKiB, 3 * kKiB, true, true},
      {"no last newline", "AnonPages:   3 kB\nMemTotal:      100 kB", 100 * kKiB, 0, 0, 3 * kKiB,
       true, false},
      {"look-alike names", "MemTotalX: 5 kB\nCached2: 9 kB\nMemTotal: 8 kB\nSwapCached: 4 kB\n",
       8 * kKiB, 0, 0, 0, true, false},
      {"a count without a unit", "HugePages_Total: 12\nMemTotal: 1 kB\n", kKiB, 0, 0, 0, true,
       false},
      {"damaged lines", "garbage\n:\nMemTotal:\nMemAvailable: x kB\n", 0, 0, 0, 0, true, true},
      {"empty", "", 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    MemInfo info = parse_meminfo(c.text);
    EXPECT_EQ(info.mem_total, c.total) << c.label;
    EXPECT_EQ(info.mem_available, c.available) << c.label;
    EXPECT_EQ(info.cached, c.cached) << c.label;
    EXPECT_EQ(info.anon_pages, c.anon) << c.label;
    EXPECT_EQ(info.has_mem_total, c.has_total) << c.label;
    EXPECT_EQ(info.has_mem_available, c.has_available) << c.label;
  }
}

TEST(Meminfo, MemoryStatusFromCapturedHosts) {
  struct Case {
    const char* host;
    DWORD load;
    std::uint64_t total, available, page_total, page_available;
  };
  const Case cases[] = {
      {"server-with-swap-and-guests", 39, 65842308 * kKiB, 40123456 * kKiB,
       (65842308 + 8388604) * kKiB, (40123456 + 7340028) * kKiB},
      // Without MemAvailable: MemFree + Buffers + Cached.
      {"old-kernel-without-memavailable", 48, 2052084 * kKiB, (123456 + 65432 + 876543) * kKiB,
       2052084 * kKiB, (123456 + 65432 + 876543) * kKiB},
      {"no-such-host", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LiveMachine machine(test_data(std::string("hosts/") + c.host));
    MEMORYSTATUS status{};
    machine.memory_status(status);
    EXPECT_EQ(status.dwMemoryLoad, c.load) << c.host;
    EXPECT_EQ(status.dwTotalPhys, c.total) << c.host;
    EXPECT_EQ(status.dwAvailPhys, c.available) << c.host;
    EXPECT_EQ(status.dwTotalPageFile, c.page_total) << c.host;
    EXPECT_EQ(status.dwAvailPageFile, c.page_available) << c.host;
  }
}

TEST(Meminfo, AvailableNeverExceedsTheTotal) {
  MemInfo info = parse_meminfo("MemTotal: 100 kB\nMemFree: 80 kB\nBuffers: 30 kB\nCached: 40 kB\n");
  EXPECT_EQ(available_memory(info), 100 * kKiB);
  MEMORYSTATUS status{};
  memory_status_from(info, status);
  EXPECT_EQ(status.dwMemoryLoad, 0u);
}

// The totals come from the same kernel counters that sysinfo(2) reports.
TEST(MeminfoLive, TotalsMatchSysinfo) {
  LiveMachine machine;
  MEMORYSTATUS status{};
  machine.memory_status(status);
  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  EXPECT_EQ(status.dwTotalPhys, std::uint64_t{info.totalram} * info.mem_unit);
  EXPECT_EQ(status.dwTotalPageFile - status.dwTotalPhys,
            std::uint64_t{info.totalswap} * info.mem_unit);
  EXPECT_GT(status.dwAvailPhys, 0u);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_LE(status.dwAvailPageFile, status.dwTotalPageFile);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

}  // namespace
