// HKEY_DYN_DATA\PerfStats on the live machine: its parsers, the processor-usage rule, and the
// counters of captured hosts read through the registry operations.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "machine/statistics/perf_stats.h"
#include "machine/live/live_machine.h"
#include "test_support.h"

using namespace probix;
using namespace probix::testing;

namespace {

constexpr std::uint64_t kKiB = 1024;

TEST(PerfStatsParsers, CpuTimes) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t busy, total;
  };
  const Case cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice: guest is inside user.
      {"cpu  10 1 5 80 2 3 4 6 9 9\ncpu0 1 1 1 1\n", true, 29, 111},
      {"cpu  10 1 5 80", true, 16, 96},  // a kernel of long ago: four fields
      {"cpu  10 1 5\n", false, 0, 0},
      {"cpu0 10 1 5 80 2 3 4 6\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    CpuTimes times;
    EXPECT_EQ(parse_cpu_times(c.text, times), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(times.busy, c.busy) << c.text;
      EXPECT_EQ(times.total, c.total) << c.text;
    }
  }
}

TEST(PerfStatsParsers, LoadavgThreads) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t threads;
  };
  const Case cases[] = {{"0.20 0.18 0.12 1/80 11206\n", true, 80},
                        {"0.00 0.01 0.05 12/4096 2", true, 4096},
                        {"0.20 0.18 0.12 1/ 11206", false, 0},
                        {"", false, 0}};
  for (const Case& c : cases) {
    std::uint32_t threads = 0;
    EXPECT_EQ(parse_loadavg_threads(c.text, threads), c.ok) << c.text;
    EXPECT_EQ(threads, c.threads) << c.text;
  }
}

using Clock = CpuUsageMeter::Clock;

Clock::time_point at_us(long us) {
  return Clock::time_point(std::chrono::microseconds(us));
}

TEST(CpuUsageMeter, SamplesOnlyWhenDueAndAgreesWithinABurst) {
  struct Step {
    long at_us;
    CpuTimes counters;  // what a sample would read now; total 0 makes the sample fail
    bool sampled;
    std::uint32_t usage;
  };
  const Step steps[] = {
      {0, {100, 1000}, true, 10},          // the first read: since the machine started
      {1, {900, 2000}, false, 10},         // a quick second read agrees
      {150000, {900, 2000}, false, 10},    // younger than the resample age
      {250000, {600, 2000}, true, 50},     // 500 of 1000 ticks busy
      {250005, {600, 9000}, false, 50},    // the viewer's second read of the same tick
      {500000, {600, 3000}, true, 0},      // idle since
      {750000, {0, 0}, true, 0},           // a failed sample keeps the last figure
      {1000000, {1600, 4000}, true, 100},  // and the next compares with the last good one
      {1250000, {1500, 4000}, true, 100},  // counters that do not advance change nothing
  };
  CpuUsageMeter meter;
  for (const Step& s : steps) {
    bool sampled = false;
    std::uint32_t usage = meter.read(at_us(s.at_us), [&](CpuTimes& times) {
      sampled = true;
      times = s.counters;
      return s.counters.total != 0;
    });
    EXPECT_EQ(sampled, s.sampled) << s.at_us;
    EXPECT_EQ(usage, s.usage) << s.at_us;
  }
}

TEST(CpuUsageMeter, ContinuousReadsStillResample) {
  CpuUsageMeter meter;
  int samples = 0;
  for (long us = 0; us <= 1000000; us += 5000) {
    meter.read(at_us(us), [&](CpuTimes& times) {
      times = {static_cast<std::uint64_t>(us), 2000000};
      ++samples;
      return true;
    });
  }
  EXPECT_EQ(samples, 3);  // at 0, 400 and 800 ms
}

// The viewer reads twice every 45 ms. A machine idle until 1 s and fully busy after.
TEST(CpuUsageMeter, AChangeOfLoadShowsWithinHalfASecond) {
  constexpr long kStepUs = 1000000;
  auto counters = [](long us) {
    std::uint64_t ticks = static_cast<std::uint64_t>(us) / 1000;  // one tick per millisecond
    std::uint64_t busy = us > kStepUs ? static_cast<std::uint64_t>(us - kStepUs) / 1000 : 0;
    return CpuTimes{busy, ticks};
  };
  CpuUsageMeter meter;
  bool seen_early = false;
  for (long us = 45000; us <= 3000000; us += 45000) {
    auto sample = [&](CpuTimes& times) {
      times = counters(us);
      return true;
    };
    std::uint32_t first = meter.read(at_us(us), sample);
    std::uint32_t second = meter.read(at_us(us + 20), sample);
    EXPECT_EQ(first, second) << us;
    if (us > kStepUs && us <= kStepUs + 250000 && first > 0) seen_early = true;
    if (us >= kStepUs + 500000) {
      EXPECT_EQ(first, 100u) << us;
    } else if (us > 200000 && us <= kStepUs) {
      EXPECT_EQ(first, 0u) << us;
    }
  }
  EXPECT_TRUE(seen_early);
}

// sysinfo's count is the true count modulo 65,536. The exact count is read first, at least every
// second, and while the count is at or above 32,768; in between sysinfo's stands.
TEST(ThreadCounter, AWrappedCountNeverStandsForTheTrueOne) {
  constexpr long kSecondUs = 1000000;
  struct Step {
    long at_us;
    std::uint32_t threads;  // the machine's true count now
    bool sysinfo_ok, loadavg_ok;
    bool exact_read;
    std::uint32_t seen;
  };
  const Step steps[] = {
      {0, 500, true, true, true, 500},                   // the first read is exact
      {10, 510, true, true, false, 510},                 // then sysinfo's stands
      {20, 40000, true, true, true, 40000},              // sysinfo's at or above 32,768
      {30, 70000, true, true, true, 70000},              // sysinfo would say 4,464
      {40, 65535, true, true, true, 65535},              // still high
      {50, 1000, true, true, true, 1000},                // the exact count fell below again
      {60, 1001, true, true, false, 1001},               // so sysinfo's stands again
      {50 + kSecondUs, 66000, true, true, true, 66000},  // a second since: exact (not 464)
      {100 + kSecondUs, 2000, true, true, true, 2000},
      {110 + kSecondUs, 2001, false, true, true, 2001},  // no sysinfo: the file
      {120 + kSecondUs, 2002, true, false, false, 2002},
      {5 * kSecondUs, 2003, true, false, true, 0},  // an exact read due and failing
      {5 * kSecondUs + 1, 2004, true, true, true, 2004},
  };
  ThreadCounter counter;
  for (const Step& s : steps) {
    bool exact_read = false;
    std::uint32_t seen = counter.read(
        at_us(s.at_us),
        [&](std::uint32_t& count) {
          count = s.threads & 0xFFFF;  // 16 bits wide
          return s.sysinfo_ok;
        },
        [&](std::uint32_t& count) {
          exact_read = true;
          count = s.threads;
          return s.loadavg_ok;
        });
    EXPECT_EQ(exact_read, s.exact_read) << s.at_us;
    EXPECT_EQ(seen, s.seen) << s.at_us;
  }
}

DWORD read_counter(const char* key, const char* counter, DWORD* type = nullptr) {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_DYN_DATA, key, 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) {
    ADD_FAILURE() << key;
    return 0xDEADBEEF;
  }
  DWORD value = 0xDEADBEEF, size = sizeof value;
  LONG rc =
      RegQueryValueExA(handle, counter, nullptr, type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(handle);
  EXPECT_EQ(rc, ERROR_SUCCESS) << counter;
  EXPECT_EQ(size, 4u) << counter;
  return value;
}

TEST(PerfStatsCaptured, CountersOfEachHost) {
  struct Case {
    const char* host;
    DWORD values[8];  // in the order of the names below
  };
  const char* const names[8] = {"KERNEL\\CPUUsage",  "KERNEL\\Threads", "KERNEL\\VMs",
                                "VMM\\cpgDiskcache", "VMM\\cpgLocked",  "VMM\\cpgSwapfileInUse",
                                "VMM\\cpgSwapfile",  "VMM\\cpgSwap"};
  const Case cases[] = {
      // Byte counts past 4 GiB read all bits set.
      {"server-with-swap-and-guests",
       {16, 1234, 3, 0xFFFFFFFF, 16384 * kKiB, (8388604 - 7340028) * kKiB, 0xFFFFFFFF,
        2097152 * kKiB}},
      {"old-kernel-without-memavailable",
       {15, 87, 1, (65432 + 876543) * kKiB, 0, 0, 0, 567890 * kKiB}},
  };
  for (const Case& c : cases) {
    ScopedMachine machine{std::make_shared<LiveMachine>(test_data(std::string("hosts/") + c.host))};
    for (int i = 0; i < 8; ++i) {
      DWORD type = 0;
      EXPECT_EQ(read_counter("PerfStats\\StartStat", names[i]), 0u) << c.host << " " << names[i];
      EXPECT_EQ(read_counter("PerfStats\\StatData", names[i], &type), c.values[i])
          << c.host << " " << names[i];
      EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    }
  }
}

// The host's thread count, which sysinfo gives after the first read, against /proc/loadavg read on
// both sides of the read; and the swap counters against /proc/meminfo the same way.
TEST(PerfStatsLive, ThreadsAndSwapMatchTheFiles) {
  ScopedMachine machine{std::make_shared<LiveMachine>()};
  auto field = [](const char* path, const std::string& name) {
    std::ifstream in(path);
    std::string word;
    std::uint64_t value = 0;
    if (name.empty()) {  // /proc/loadavg: running/threads is the fourth field
      in >> word >> word >> word >> word;
      return static_cast<std::uint64_t>(std::stoull(word.substr(word.find('/') + 1)));
    }
    while (in >> word) {
      if (word == name && in >> value) return value * kKiB;
    }
    return std::uint64_t{0};
  };
  struct Case {
    const char* counter;
    std::function<std::uint64_t()> expected;
  };
  const Case cases[] = {
      {"KERNEL\\Threads", [&] { return field("/proc/loadavg", ""); }},
      {"VMM\\cpgSwapfile", [&] { return field("/proc/meminfo", "SwapTotal:"); }},
      {"VMM\\cpgSwapfileInUse",
       [&] { return field("/proc/meminfo", "SwapTotal:") - field("/proc/meminfo", "SwapFree:"); }},
  };
  for (const Case& c : cases) {
    read_counter("PerfStats\\StatData", c.counter);  // the first read of Threads is exact
    bool matched = false;
    for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
      std::uint64_t before = c.expected();
      dynamic_cast<LiveMachine&>(machine.machine()).meminfo_snapshot().expire();
      std::uint64_t value = read_counter("PerfStats\\StatData", c.counter);
      if (c.expected() != before) continue;
      EXPECT_EQ(value, std::min<std::uint64_t>(before, 0xFFFFFFFF)) << c.counter;
      matched = true;
    }
    EXPECT_TRUE(matched) << c.counter << " never held still";
  }
}

TEST(PerfStatsCaptured, TheTreeEnumeratesLikeWindows95s) {
  ScopedMachine machine{
      std::make_shared<LiveMachine>(test_data("hosts/server-with-swap-and-guests"))};
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[64];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr)) break;
    names.emplace_back(name);
  }
  RegCloseKey(key);
  EXPECT_EQ(names, (std::vector<std::string>{"StartStat", "StatData", "StopStat"}));
  ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "perfstats\\statdata", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = sizeof name;
  ASSERT_EQ(RegEnumValueA(key, 7, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "VMM\\cpgSwap");
  size = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 8, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

}  // namespace
