// The registry text and number readers and the eight statistics members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "dispatch_calls.h"
#include "machine/memory/meminfo.h"
#include "machine/live/live_machine.h"
#include "owned_control.h"
#include "qxprobix_ctrl.h"
#include "registry/hive.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

struct Statistic {
  DISPID dispid;
  const char* counter;
  bool scaled;
};

const Statistic kStatistics[] = {
    {13, "KERNEL\\\\CPUUsage", false}, {14, "KERNEL\\\\Threads", false},
    {15, "KERNEL\\\\VMs", false},      {16, "VMM\\\\cpgDiskcache", true},
    {17, "VMM\\\\cpgLocked", true},    {18, "VMM\\\\cpgSwapfileInUse", true},
    {19, "VMM\\\\cpgSwapfile", true},  {20, "VMM\\\\cpgSwap", true},
};

// A machine whose StatData holds `value` (a machine-file value) for every counter, and whose
// StartStat holds `start` for each (or is `start_key` as given).
std::string statistics_machine(const std::string& value, const std::string& start_key) {
  std::string data;
  for (const Statistic& s : kStatistics) {
    data += std::string(data.empty() ? "" : ", ") + "\"" + s.counter + "\": " + value;
  }
  return R"({"dyn_data": {"keys": {"PerfStats": {"keys": {"StartStat": )" + start_key +
         R"(, "StatData": {"values": {)" + data + "}}}}}}}";
}

std::string start_texts() {
  std::string values;
  for (const Statistic& s : kStatistics) {
    values += std::string(values.empty() ? "" : ", ") + "\"" + s.counter + "\": \"start " +
              s.counter + "\"";
  }
  return R"({"values": {)" + values + "}}";
}

TEST(Statistics, WithoutDynamicStatisticsEveryMemberIsZero) {
  ScopedMachine machine{"{}"};
  OwnedControl control;
  for (const Statistic& s : kStatistics) {
    for (SHORT unit : {0, 1, 2}) EXPECT_EQ(control.get_as(s.dispid, unit), 0) << s.counter;
    EXPECT_STREQ(control.ctrl->ScratchText(), "");
  }
}

TEST(Statistics, CurrentDataOfEachWidth) {
  struct Case {
    const char* value;
    LONG as_bytes;
  };
  const Case cases[] = {
      {R"({"hex": "34 12"})", 0x1234},  // 2 bytes: a 16-bit number
      {R"({"hex": "7f"})", 0x7F},
      {R"({"hex": "78 56 34 12"})", 0x12345678},      // little-endian
      {R"({"dword": 2147483648})", -2147483647 - 1},  // reads negative unscaled
      {R"({"hex": "01 02 03 04 05"})", 0},            // more than 4 bytes does not fit
      {R"({"hex": ""})", 0},
  };
  for (const Case& c : cases) {
    ScopedMachine machine{statistics_machine(c.value, start_texts())};
    OwnedControl control;
    for (const Statistic& s : kStatistics) {
      EXPECT_EQ(control.get_as(s.dispid, qxprobix::uByte), c.as_bytes) << c.value << s.counter;
    }
  }
}

TEST(Statistics, ScaledMembersFollowUnitAndTheOthersDoNot) {
  ScopedMachine machine{statistics_machine(R"({"dword": 4294967295})", start_texts())};
  OwnedControl control;
  for (const Statistic& s : kStatistics) {
    EXPECT_EQ(control.get_as(s.dispid, qxprobix::uByte), -1) << s.counter;
    EXPECT_EQ(control.get_as(s.dispid, qxprobix::uKBs), s.scaled ? 4194303 : -1) << s.counter;
    EXPECT_EQ(control.get_as(s.dispid, qxprobix::uMBs), s.scaled ? 4095 : -1) << s.counter;
  }
}

// The start request leaves its value in the scratch buffer, which shows that it was made.
TEST(Statistics, EveryReadMakesItsStartRequest) {
  ScopedMachine machine{statistics_machine("7", start_texts())};
  OwnedControl control;
  for (const Statistic& s : kStatistics) {
    std::string counter = s.counter;
    counter.erase(std::find(counter.begin(), counter.end(), '\\'));  // the JSON escape
    for (int read = 0; read < 2; ++read) {
      std::strcpy(control.ctrl->m_scratch, "left over");
      EXPECT_EQ(control.get_as(s.dispid, qxprobix::uByte), 7);
      EXPECT_EQ(control.ctrl->ScratchText(), "start " + counter) << read;
    }
  }
}

TEST(Statistics, AFailedStartRequestStillReadsTheCurrentData) {
  const char* const start_keys[] = {
      R"({"deny_full_access": true, "values": {"KERNEL\\CPUUsage": "x"}})",  // cannot be opened
      R"({"values": {}})",                                                   // has no such value
      R"({"values": {"KERNEL\\CPUUsage": {"repeat": "s", "count": 257}}})",  // too long
  };
  for (const char* start : start_keys) {
    ScopedMachine machine{statistics_machine("42", start)};
    OwnedControl control;
    EXPECT_EQ(control.get_as(13, qxprobix::uByte), 42) << start;
    EXPECT_STREQ(control.ctrl->ScratchText(), "") << start;
  }
}

TEST(Statistics, CurrentDataThatCannotBeOpenedWithFullAccessReadsZero) {
  ScopedMachine machine{R"({"dyn_data": {"keys": {"PerfStats": {"keys": {
    "StatData": {"deny_full_access": true, "values": {"KERNEL\\Threads": 9}}}}}}})"};
  OwnedControl control;
  EXPECT_EQ(control.get_as(14, qxprobix::uByte), 0);
}

constexpr const char* kReaderMachine = R"({"dyn_data": {"keys": {
  "Test": {"values": {
    "Text256": {"repeat": "t", "count": 256},
    "Text257": {"repeat": "t", "count": 257},
    "Unterminated": {"text": "abc", "terminated": false},
    "Text": "Standard 101/102-Key Keyboard",
    "Number": {"dword": 1684234849},
    "Short": {"hex": "34 12"},
    "Three": {"hex": "01 02 03"},
    "Five": {"hex": "01 02 03 04 05"}}},
  "Locked": {"deny_full_access": true, "values": {"Text": "secret", "Number": 5}}}}})";

TEST(RegistryReaders, TextReader) {
  ScopedMachine machine{kReaderMachine};
  struct Case {
    const char* path;
    const char* name;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"Test", "Text256", true, std::string(256, 't')},  // ends at the byte after the buffer
      {"Test", "Text257", false, ""},
      {"Test", "Text", true, "Standard 101/102-Key Keyboard"},
      {"test", "TEXT", true, "Standard 101/102-Key Keyboard"},
      // A non-text value: its raw bytes, then what the buffer held.
      {"Test", "Number", true, "abcd" + std::string(252, 'x')},
      {"Test", "Missing", false, ""},
      {"Missing", "Text", false, ""},
      {"Locked", "Text", false, ""},
  };
  OwnedControl control;
  for (const Case& c : cases) {
    std::memset(control.ctrl->m_scratch, 'x', qxprobix::kScratchSize);
    EXPECT_EQ(control.ctrl->ReadRegistryText(HKEY_DYN_DATA, c.path, c.name) != FALSE, c.ok)
        << c.name;
    EXPECT_EQ(control.ctrl->ScratchText(), c.text) << c.name;
  }
  // A value without its own NUL is the value's bytes followed by what the buffer held.
  std::memset(control.ctrl->m_scratch, 0, qxprobix::kScratchSize);
  EXPECT_TRUE(control.ctrl->ReadRegistryText(HKEY_DYN_DATA, "Test", "Unterminated"));
  EXPECT_STREQ(control.ctrl->ScratchText(), "abc");
}

TEST(RegistryReaders, NumberReader) {
  ScopedMachine machine{kReaderMachine};
  struct Case {
    const char* path;
    const char* name;
    DWORD value;
  };
  const Case cases[] = {
      {"Test", "Number", 1684234849}, {"Test", "Short", 0x1234},
      {"Test", "Three", 0x030201},    {"Test", "Five", 0},
      {"Test", "Missing", 0},         {"Locked", "Number", 0},
      {"Missing", "Number", 0},
  };
  OwnedControl control;
  for (const Case& c : cases) {
    EXPECT_EQ(control.ctrl->ReadRegistryNumber(HKEY_DYN_DATA, c.path, c.name), c.value) << c.name;
  }
}

TEST(Statistics, NeverTouchTheRegistryFile) {
  const std::filesystem::path garbage = temp_dir() / "statistics-garbage.db";
  std::ofstream(garbage) << "not a registry";
  const std::string saved = std::getenv("PROBIX_REGISTRY");
  setenv("PROBIX_REGISTRY", garbage.c_str(), 1);
  const std::uint64_t statements = probix::registry::hive_statement_count();
  {
    ScopedMachine machine{statistics_machine("7", start_texts())};
    OwnedControl control;
    for (const Statistic& s : kStatistics) EXPECT_EQ(control.get_as(s.dispid, 0), 7);
  }
  {
    ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
    OwnedControl control;
    for (const Statistic& s : kStatistics) control.get_as(s.dispid, 0);
    EXPECT_GE(control.get_as(15, 0), 1) << "the live machine answered";
  }
  EXPECT_EQ(probix::registry::hive_statement_count(), statements);
  setenv("PROBIX_REGISTRY", saved.c_str(), 1);
}

std::map<std::string, std::int64_t> read_meminfo() {
  std::map<std::string, std::int64_t> fields;
  std::ifstream in("/proc/meminfo");
  std::string line, name;
  std::int64_t value;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    if (parts >> name >> value) fields[name.substr(0, name.size() - 1)] = value;
  }
  return fields;
}

std::int64_t threads_now() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c, entities;
  in >> a >> b >> c >> entities;
  return std::stoll(entities.substr(entities.find('/') + 1));
}

TEST(StatisticsLive, MatchProcFiles) {
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  OwnedControl control;
  // In kilobytes; a count past 4 GiB saturates before it is scaled.
  auto expected = [](std::int64_t kib) { return std::min<std::int64_t>(kib, 4194303); };
  struct Case {
    DISPID dispid;
    std::function<std::int64_t(std::map<std::string, std::int64_t>&)> from;
  };
  const Case cases[] = {
      {16, [&](auto& m) { return expected(m["Cached"] + m["Buffers"]); }},
      {17, [&](auto& m) { return expected(m["Mlocked"]); }},
      {18, [&](auto& m) { return expected(m["SwapTotal"] - m["SwapFree"]); }},
      {19, [&](auto& m) { return expected(m["SwapTotal"]); }},
      {20, [&](auto& m) { return expected(m["AnonPages"]); }},
  };
  for (const Case& c : cases) {
    // The previous case's reading serves for kLifetime: let it expire, so that this get reads
    // afresh between `before` and `after` (a busy host moves these counters by megabytes a ms).
    std::this_thread::sleep_for(probix::MemInfoSnapshot::kLifetime + std::chrono::milliseconds(1));
    auto before = read_meminfo();
    LONG value = control.get_as(c.dispid, qxprobix::uKBs);
    auto after = read_meminfo();
    constexpr std::int64_t kSlackKiB = 16 * 1024;
    EXPECT_GE(value, std::min(c.from(before), c.from(after)) - kSlackKiB) << c.dispid;
    EXPECT_LE(value, std::max(c.from(before), c.from(after)) + kSlackKiB) << c.dispid;
  }
  std::int64_t threads_before = threads_now();
  LONG threads = control.get_as(14, qxprobix::uByte);
  std::int64_t threads_after = threads_now();
  EXPECT_GE(threads, std::min(threads_before, threads_after) / 2);
  EXPECT_LE(threads, std::max(threads_before, threads_after) * 2);
  EXPECT_GE(control.get_as(15, qxprobix::uByte), 1);
  for (int tick = 0; tick < 5; ++tick) {
    LONG first = control.get_as(13, qxprobix::uByte);
    LONG second = control.get_as(13, qxprobix::uByte);
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 100);
    EXPECT_EQ(first, second) << "two reads in quick succession";
  }
}

}  // namespace
