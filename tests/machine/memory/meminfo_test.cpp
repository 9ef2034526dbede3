// /proc/meminfo as the live machine reads it: the parser on exact inputs, captured hosts, and
// this host against a second kernel source.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "machine/memory/meminfo.h"
#include "machine/live/live_machine.h"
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
    const MemoryFigures figures = machine.memory_figures();
    EXPECT_EQ(figures.load_percent, c.load) << c.host;
    EXPECT_EQ(figures.total_physical, c.total) << c.host;
    EXPECT_EQ(figures.available_physical, c.available) << c.host;
    EXPECT_EQ(figures.total_page_file, c.page_total) << c.host;
    EXPECT_EQ(figures.available_page_file, c.page_available) << c.host;
  }
}

TEST(Meminfo, AvailableNeverExceedsTheTotal) {
  MemInfo info = parse_meminfo("MemTotal: 100 kB\nMemFree: 80 kB\nBuffers: 30 kB\nCached: 40 kB\n");
  EXPECT_EQ(available_memory(info), 100 * kKiB);
  EXPECT_EQ(memory_figures_from(info).load_percent, 0u);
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

// The swap figures alone start a reading from their own source (sysinfo on the host); a whole
// read within its lifetime adds the file but keeps the swap figures already given, so that the
// figures of one reading agree; a reading started by the file serves the swap figures too.
TEST(MeminfoSnapshot, SwapReadsShareTheReading) {
  using Clock = MemInfoSnapshot::Clock;
  constexpr long kLifetimeUs = 5000;
  enum Kind { kSwap, kWhole };
  struct Step {
    long at_us;
    Kind kind;
    std::uint64_t swap_free;  // in the swap source now; 0 makes it fail
    std::uint64_t file_swap_free;
    bool swap_sampled, file_sampled;
    bool ok;
    std::uint64_t seen;
  };
  const Step steps[] = {
      {0, kSwap, 20, 10, true, false, true, 20},                    // the swap source alone
      {10, kWhole, 21, 11, false, true, true, 20},                  // the file added, swap kept
      {20, kSwap, 22, 12, false, false, true, 20},                  // served
      {kLifetimeUs, kWhole, 23, 13, false, true, true, 13},         // a new reading, from the file
      {kLifetimeUs + 1, kSwap, 24, 14, false, false, true, 13},     // which serves the swap too
      {3 * kLifetimeUs, kSwap, 0, 15, true, false, false, 0},       // a failed reading
      {3 * kLifetimeUs + 1, kSwap, 26, 16, true, false, true, 26},  // is not kept
  };
  MemInfoSnapshot snapshot(test_data("hosts/no-such-host"), MemInfoSnapshot::kLifetime);
  for (const Step& s : steps) {
    bool swap_sampled = false, file_sampled = false;
    const Clock::time_point now(std::chrono::microseconds(s.at_us));
    bool ok = false;
    std::uint64_t seen = 0;
    if (s.kind == kSwap) {
      SwapFigures swap;
      ok = snapshot.read_swap(now, swap, [&](SwapFigures& fresh) {
        swap_sampled = true;
        fresh = {100, s.swap_free};
        return s.swap_free != 0;
      });
      seen = swap.free;
    } else {
      MemInfo info;
      ok = snapshot.read(now, info, [&](MemInfo& fresh) {
        file_sampled = true;
        fresh.mem_total = 1000;
        fresh.swap_total = 100;
        fresh.swap_free = s.file_swap_free;
        return true;
      });
      seen = info.swap_free;
      if (ok) {
        EXPECT_EQ(info.mem_total, 1000u) << s.at_us;
      }
    }
    EXPECT_EQ(swap_sampled, s.swap_sampled) << s.at_us;
    EXPECT_EQ(file_sampled, s.file_sampled) << s.at_us;
    EXPECT_EQ(ok, s.ok) << s.at_us;
    if (ok) {
      EXPECT_EQ(seen, s.seen) << s.at_us;
    }
  }
}

TEST(MeminfoSnapshot, SwapFiguresFromSysinfoUnits) {
  EXPECT_EQ(swap_from_sysinfo(3, 2, 4096).total, 3 * 4096u);
  EXPECT_EQ(swap_from_sysinfo(3, 2, 4096).free, 2 * 4096u);
  EXPECT_EQ(swap_from_sysinfo(std::uint64_t{1} << 40, 5, 1).total, std::uint64_t{1} << 40);
  EXPECT_EQ(swap_from_sysinfo(7, 5, 0).free, 5u);  // kernels without mem_unit give bytes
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
  MemoryFigures figures = machine.memory_figures();
  EXPECT_EQ(figures.total_physical, 200 * kKiB);
  EXPECT_EQ(figures.available_page_file, (10 + 400) * kKiB);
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
  EXPECT_EQ(machine.memory_figures().total_physical, 0u);
}

// The totals come from the same kernel counters that sysinfo(2) reports.
TEST(MeminfoLive, TotalsMatchSysinfo) {
  LiveMachine machine;
  const MemoryFigures figures = machine.memory_figures();
  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  EXPECT_EQ(figures.total_physical, std::uint64_t{info.totalram} * info.mem_unit);
  EXPECT_EQ(figures.total_page_file - figures.total_physical,
            std::uint64_t{info.totalswap} * info.mem_unit);
  EXPECT_GT(figures.available_physical, 0u);
  EXPECT_LE(figures.available_physical, figures.total_physical);
  EXPECT_LE(figures.available_page_file, figures.total_page_file);
  EXPECT_LE(figures.load_percent, 100u);
}

// The host's swap figures, which sysinfo gives, against SwapTotal and SwapFree in /proc/meminfo
// read on both sides of the read (free swap moves while memory is under pressure).
TEST(MeminfoLive, SwapFiguresMatchTheFile) {
  auto file_swap = [] {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kib = 0, total = 0, free = 0;
    std::string unit;
    while (in >> name >> kib) {
      if (name == "SwapTotal:") total = kib * kKiB;
      if (name == "SwapFree:") free = kib * kKiB;
      std::getline(in, unit);
    }
    return SwapFigures{total, free};
  };
  MemInfoSnapshot snapshot("/", MemInfoSnapshot::kLifetime);
  bool matched = false;
  for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
    SwapFigures before = file_swap();
    snapshot.expire();
    SwapFigures swap;
    ASSERT_TRUE(snapshot.read_swap(swap));
    SwapFigures after = file_swap();
    if (before.free != after.free) continue;
    EXPECT_EQ(swap.total, before.total);
    EXPECT_EQ(swap.free, before.free);
    matched = true;
  }
  EXPECT_TRUE(matched) << "free swap never held still";
}

}  // namespace
