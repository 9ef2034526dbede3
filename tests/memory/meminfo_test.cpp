// /proc/meminfo as the live machine reads it: the parser on exact inputs, captured hosts, and
// this host against a second kernel source.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "machine/live/live_machine.h"
#include "machine/live/memory.h"
#include "machine/registry_tree.h"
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

// A reading serves every read for less than its lifetime and never longer: the longest any memory
// or swap figure of the host is cached is MemInfoSnapshot::kLifetime, 5 ms.
TEST(MeminfoSnapshot, AReadingServesReadsForLessThanItsLifetime) {
  using Clock = MemInfoSnapshot::Clock;
  constexpr long kLifetimeUs = 5000;
  static_assert(MemInfoSnapshot::kLifetime == std::chrono::microseconds(kLifetimeUs));
  struct Step {
    long at_us;
    std::uint64_t source;  // MemTotal the source holds now; 0 makes the reading fail
    bool sampled;
    bool ok;
    std::uint64_t seen;
  };
  const Step steps[] = {
      {0, 100, true, true, 100},                    // the first read reads
      {10, 200, false, true, 100},                  // a read just after is served
      {kLifetimeUs - 1, 300, false, true, 100},     // up to the last microsecond
      {kLifetimeUs, 400, true, true, 400},          // then the source is read again
      {kLifetimeUs + 2, 500, false, true, 400},     // and that reading serves
      {3 * kLifetimeUs, 0, true, false, 0},         // a failed reading is an error
      {3 * kLifetimeUs + 1, 0, true, false, 0},     // and is not kept
      {3 * kLifetimeUs + 2, 600, true, true, 600},  // the next read reads again
      {100 * kLifetimeUs, 700, true, true, 700},    // an old reading is never served
  };
  MemInfoSnapshot snapshot(test_data("hosts/no-such-host"), MemInfoSnapshot::kLifetime);
  for (const Step& s : steps) {
    bool sampled = false;
    MemInfo info;
    bool ok = snapshot.read(Clock::time_point(std::chrono::microseconds(s.at_us)), info,
                            [&](MemInfo& fresh) {
                              sampled = true;
                              fresh.mem_total = s.source;
                              return s.source != 0;
                            });
    EXPECT_EQ(sampled, s.sampled) << s.at_us;
    EXPECT_EQ(ok, s.ok) << s.at_us;
    if (ok) {
      EXPECT_EQ(info.mem_total, s.seen) << s.at_us;
    }
  }
}

// On a captured tree whose meminfo is rewritten: the memory status and the swap counters follow
// the file at once (captured trees keep no reading), and a snapshot with a lifetime serves its
// reading until it expires.
TEST(MeminfoSnapshot, CapturedFileRewritten) {
  std::filesystem::path root = temp_dir() / "meminfo-rewritten";
  std::filesystem::create_directories(root / "proc");
  auto write = [&](std::uint64_t total_kib, std::uint64_t swap_free_kib) {
    std::ofstream(root / "proc/meminfo", std::ios::trunc)
        << "MemTotal: " << total_kib << " kB\nMemAvailable: 10 kB\nSwapTotal: 1000 kB\n"
        << "SwapFree: " << swap_free_kib << " kB\n";
  };
  write(100, 900);
  auto machine_ptr = std::make_shared<LiveMachine>(root);
  LiveMachine& machine = *machine_ptr;
  auto swap_in_use = [&] {
    const RegistryNode* data =
        machine.dyn_data()->find_subkey("PerfStats")->find_subkey("StatData");
    DWORD type = 0;
    std::string bytes;
    EXPECT_TRUE(data->read_value("VMM\\cpgSwapfileInUse", type, bytes));
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), sizeof value));
    return std::uint64_t{value};
  };
  EXPECT_EQ(swap_in_use(), 100 * kKiB);
  MemInfoSnapshot held(root, std::chrono::hours(1));
  MemInfo info;
  ASSERT_TRUE(held.read(info));
  EXPECT_EQ(info.mem_total, 100 * kKiB);

  write(200, 400);
  MEMORYSTATUS status{};
  machine.memory_status(status);
  EXPECT_EQ(status.dwTotalPhys, 200 * kKiB);
  EXPECT_EQ(status.dwAvailPageFile, (10 + 400) * kKiB);
  EXPECT_EQ(swap_in_use(), 600 * kKiB);
  ASSERT_TRUE(held.read(info));
  EXPECT_EQ(info.mem_total, 100 * kKiB);  // within its lifetime
  held.expire();
  ASSERT_TRUE(held.read(info));
  EXPECT_EQ(info.mem_total, 200 * kKiB);
  EXPECT_EQ(info.swap_free, 400 * kKiB);

  std::filesystem::remove(root / "proc/meminfo");
  held.expire();
  EXPECT_FALSE(held.read(info));
  machine.memory_status(status);
  EXPECT_EQ(status.dwTotalPhys, 0u);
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
