// PhysicalMemory, FreePhysicalMemory, VirtualMemory, FreeVirtualMemory and MemoryLoad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "dispatch_calls.h"
#include "machine/live/live_machine.h"
#include "owned_control.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

constexpr DISPID kPhysicalMemory = 7, kFreePhysicalMemory = 8, kVirtualMemory = 10,
                 kFreeVirtualMemory = 11, kMemoryLoad = 12;

std::string memory_machine(std::uint64_t count) {
  std::string n = std::to_string(count);
  return R"({"memory": {"load": 61, "total_phys": )" + n + R"(, "avail_phys": )" + n +
         R"(, "total_page_file": )" + n + R"(, "avail_page_file": )" + n + "}}";
}

TEST(Memory, ByteCountsUnderEachUnit) {
  struct Case {
    std::uint64_t bytes;
    LONG as_bytes, as_kbs, as_mbs;
  };
  const Case cases[] = {
      {1023, 1023, 0, 0},                             // one byte short of a kilobyte
      {1048575, 1048575, 1023, 0},                    // one byte short of a megabyte
      {2147483648u, -2147483647 - 1, 2097152, 2048},  // 2 GiB reads negative as bytes
      {4294967295u, -1, 4194303, 4095},
      {4294967296u, -1, 4194304, 4096},  // 4 GiB: bytes saturate, the rest is exact
      {17179869184u, -1, 16777216, 16384},
      {std::uint64_t{1} << 52, -1, -1, -1},  // too large even in megabytes
  };
  for (const Case& c : cases) {
    ScopedMachine machine{memory_machine(c.bytes)};
    OwnedControl control;
    for (DISPID member :
         {kPhysicalMemory, kFreePhysicalMemory, kVirtualMemory, kFreeVirtualMemory}) {
      EXPECT_EQ(control.get_as(member, qxprobix::uByte), c.as_bytes) << c.bytes << " " << member;
      EXPECT_EQ(control.get_as(member, qxprobix::uKBs), c.as_kbs) << c.bytes << " " << member;
      EXPECT_EQ(control.get_as(member, qxprobix::uMBs), c.as_mbs) << c.bytes << " " << member;
    }
  }
}

TEST(Memory, EachMemberReportsItsOwnFieldAndLoadIsNeverScaled) {
  // The address-space figures are set too: no member may report them.
  ScopedMachine machine{R"({"memory": {"load": 61, "total_phys": 16777216,
    "avail_phys": 6541312, "total_page_file": 83886080, "avail_page_file": 71303168,
    "total_virtual": 2143289344, "avail_virtual": 2112663552}})"};
  OwnedControl control;
  EXPECT_EQ(control.get_as(kPhysicalMemory, qxprobix::uByte), 16777216);
  EXPECT_EQ(control.get_as(kFreePhysicalMemory, qxprobix::uByte), 6541312);
  EXPECT_EQ(control.get_as(kVirtualMemory, qxprobix::uByte), 83886080);
  EXPECT_EQ(control.get_as(kFreeVirtualMemory, qxprobix::uByte), 71303168);
  EXPECT_EQ(control.get_as(kFreePhysicalMemory, qxprobix::uMBs), 6);  // 6.24 MB, cut
  // A stored Unit out of range counts as bytes.
  for (SHORT unit : {0, 1, 2, 7, -3}) EXPECT_EQ(control.get_as(kMemoryLoad, unit), 61) << unit;
  EXPECT_EQ(control.get_as(kPhysicalMemory, 7), 16777216);
}

// The record from the machine's figures: dwLength set whatever the caller left there, each figure
// in its own field, the address-space counts included.
TEST(GlobalMemoryStatus, EachFigureFillsItsOwnField) {
  ScopedMachine machine{R"({"memory": {"load": 61, "total_phys": 17179869184,
    "avail_phys": 6541312, "total_page_file": 83886080, "avail_page_file": 71303168,
    "total_virtual": 2143289344, "avail_virtual": 2112663552}})"};
  MEMORYSTATUS status;
  std::memset(&status, 0xAB, sizeof status);
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_EQ(status.dwMemoryLoad, 61u);
  EXPECT_EQ(status.dwTotalPhys, 17179869184u);
  EXPECT_EQ(status.dwAvailPhys, 6541312u);
  EXPECT_EQ(status.dwTotalPageFile, 83886080u);
  EXPECT_EQ(status.dwAvailPageFile, 71303168u);
  EXPECT_EQ(status.dwTotalVirtual, 2143289344u);
  EXPECT_EQ(status.dwAvailVirtual, 2112663552u);
}

TEST(Memory, AMachineThatCannotTellGivesZeros) {
  ScopedMachine machine{"{}"};
  OwnedControl control;
  for (DISPID member :
       {kPhysicalMemory, kFreePhysicalMemory, kVirtualMemory, kFreeVirtualMemory, kMemoryLoad}) {
    EXPECT_EQ(control.get_as(member, qxprobix::uByte), 0) << member;
  }
}

// /proc/meminfo in kB, read the way a person would.
std::map<std::string, std::int64_t> read_meminfo() {
  std::map<std::string, std::int64_t> fields;
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t value;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    if (parts >> name >> value) fields[name.substr(0, name.size() - 1)] = value;
  }
  return fields;
}

// A live figure must lie between what the file said just before and just after, give or take
// 16 MiB for changes too quick to bracket.
void expect_between(std::int64_t value, std::int64_t before, std::int64_t after, const char* what) {
  constexpr std::int64_t kSlackKiB = 16 * 1024;
  EXPECT_GE(value, std::min(before, after) - kSlackKiB) << what;
  EXPECT_LE(value, std::max(before, after) + kSlackKiB) << what;
}

TEST(MemoryLive, MatchesProcMeminfo) {
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  OwnedControl control;
  auto before = read_meminfo();
  // Kilobytes: the file's own unit, and no saturation below 4 TiB.
  LONG total = control.get_as(kPhysicalMemory, qxprobix::uKBs);
  LONG free = control.get_as(kFreePhysicalMemory, qxprobix::uKBs);
  LONG virtual_total = control.get_as(kVirtualMemory, qxprobix::uKBs);
  LONG virtual_free = control.get_as(kFreeVirtualMemory, qxprobix::uKBs);
  LONG load = control.get_as(kMemoryLoad, qxprobix::uKBs);
  auto after = read_meminfo();
  ASSERT_TRUE(before.count("MemAvailable")) << "this host has MemAvailable";
  EXPECT_EQ(total, before["MemTotal"]);
  EXPECT_EQ(virtual_total, before["MemTotal"] + before["SwapTotal"]);
  expect_between(free, before["MemAvailable"], after["MemAvailable"], "FreePhysicalMemory");
  expect_between(virtual_free, before["MemAvailable"] + before["SwapFree"],
                 after["MemAvailable"] + after["SwapFree"], "FreeVirtualMemory");
  auto load_of = [](std::map<std::string, std::int64_t>& m) {
    return (m["MemTotal"] - m["MemAvailable"]) * 100 / m["MemTotal"];
  };
  EXPECT_GE(load, std::min(load_of(before), load_of(after)) - 1);
  EXPECT_LE(load, std::max(load_of(before), load_of(after)) + 1);
  EXPECT_EQ(control.get_as(kPhysicalMemory, qxprobix::uMBs), before["MemTotal"] >> 10);
}

}  // namespace
