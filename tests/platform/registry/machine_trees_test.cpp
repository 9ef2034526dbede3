// HKEY_DYN_DATA and HKEY_LOCAL_MACHINE\Enum: trees the machine supplies, read through the same
// registry operations, never through the registry file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "registry/hive.h"
#include "registry_support.h"

using namespace probix::testing;

namespace {

// The machine every test but one loads: under dyn_data, StartStat refuses full access and StatData
// lists its values out of alphabetical order, with "Long" reading back as 300 bytes; under enum,
// Root is listed before BIOS.
constexpr const char* kMachine = R"({
  "dyn_data": {"keys": {"PerfStats": {"keys": {
    "StartStat": {"deny_full_access": true, "values": {"KERNEL\\CPUUsage": {"dword": 0}}},
    "StatData": {"values": {"KERNEL\\CPUUsage": {"dword": 23},
                            "Long": {"repeat": "ab", "count": 300},
                            "Zeta": 1, "alpha": 2}}}}}},
  "enum": {"keys": {
    "Root": {"keys": {"*PNP0303": {"keys": {"0000": {"values": {
      "DeviceDesc": "Standard 101/102-Key Keyboard", "Class": "Keyboard"}}}}}},
    "BIOS": {}}}
})";

// Each case opens a key under HKEY_DYN_DATA with its own access mask. StartStat refuses any mask
// that asks to write, even one joined with query access, but opens for KEY_READ. Names match
// without regard to case.
TEST(MachineTrees, FullAccessCanBeRefusedKeyByKey) {
  ScopedMachine machine{kMachine};
  struct Case {
    const char* path;
    REGSAM access;
    LONG rc;
  };
  const Case cases[] = {
      {"PerfStats\\StartStat", KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
      {"PerfStats\\StartStat", KEY_QUERY_VALUE | KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {"PerfStats\\StartStat", KEY_READ, ERROR_SUCCESS},
      {"PerfStats\\StatData", KEY_ALL_ACCESS, ERROR_SUCCESS},
      {"perfstats\\STATDATA", KEY_ALL_ACCESS, ERROR_SUCCESS},
      {"PerfStats\\Missing", KEY_READ, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Key key;
    EXPECT_EQ(open_key(HKEY_DYN_DATA, c.path, key, c.access), c.rc) << c.path;
  }
}

// Every write to either tree is refused, though `data` was opened without naming an access mask.
// Creating a key that already exists is the one call that succeeds, because it only opens the key.
TEST(MachineTrees, AreReadOnly) {
  ScopedMachine machine{kMachine};
  Key data, out;
  ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StatData", data), ERROR_SUCCESS);
  DWORD disposition = 0;
  struct Case {
    const char* label;
    std::function<LONG()> call;
    LONG rc;
  };
  const Case cases[] = {
      {"set a value", [&] { return set_dword(data, "Zeta", 5); }, ERROR_ACCESS_DENIED},
      {"delete a value", [&] { return RegDeleteValueA(data, "Zeta"); }, ERROR_ACCESS_DENIED},
      {"create a key", [&] { return create_key(HKEY_DYN_DATA, "PerfStats\\New", out); },
       ERROR_ACCESS_DENIED},
      {"create a key in Enum", [&] { return create_key(HKEY_LOCAL_MACHINE, "Enum\\New", out); },
       ERROR_ACCESS_DENIED},
      {"delete a key", [&] { return RegDeleteKeyA(HKEY_DYN_DATA, "PerfStats\\StatData"); },
       ERROR_ACCESS_DENIED},
      {"delete a key in Enum", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Enum\\BIOS"); },
       ERROR_ACCESS_DENIED},
      {"create an existing key opens it",
       [&] { return create_key(HKEY_DYN_DATA, "PerfStats\\StatData", out, &disposition); },
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.label;
  // Only the last case passes `disposition`, so this checks that create_key opened StatData rather
  // than made it.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  DWORD zeta = 0, size = sizeof zeta;
  EXPECT_EQ(RegQueryValueExA(data, "Zeta", nullptr, nullptr, reinterpret_cast<BYTE*>(&zeta), &size),
            ERROR_SUCCESS);
  // Zeta still holds the 1 from kMachine after the refused set_dword of 5.
  EXPECT_EQ(zeta, 1u) << "unchanged";
}

TEST(MachineTrees, ValuesFollowTheQueryContract) {
  ScopedMachine machine{kMachine};
  Key data;
  ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StatData", data), ERROR_SUCCESS);
  char buffer[256];
  // The fill lets the memchr check below see whether any byte of "Long" was written into the
  // buffer.
  std::memset(buffer, 0x5A, sizeof buffer);
  DWORD size = sizeof buffer, type = 0;
  // The 256 bytes offered are fewer than the 300 needed, so the query returns ERROR_MORE_DATA,
  // sets `size` to 300 and `type` to REG_BINARY, and copies nothing.
  EXPECT_EQ(RegQueryValueExA(data, "Long", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(std::memchr(buffer, 'a', sizeof buffer), nullptr) << "nothing written";

  DWORD number = 0;
  size = sizeof number;
  // Value names match without regard to case, and the backslash is part of the name, so "KERNEL"
  // alone is not found below.
  EXPECT_EQ(RegQueryValueExA(data, "kernel\\cpuusage", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 23u);
  size = sizeof number;
  EXPECT_EQ(
      RegQueryValueExA(data, "KERNEL", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
      ERROR_FILE_NOT_FOUND);
}

// value_names and subkeys list in kMachine's order, so Zeta comes before alpha and Root before
// BIOS. Under HKEY_LOCAL_MACHINE, Enum is sorted in among the hive's own Alpha and Zulu.
TEST(MachineTrees, EnumerateInTheMachinesOrderAndEnumJoinsTheHive) {
  ScopedMachine machine{kMachine};
  ScopedRegistry registry;
  Key data, perf, enum_root, alpha, zulu;
  ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StatData", data, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(value_names(data),
            (std::vector<std::string>{"KERNEL\\CPUUsage", "Long", "Zeta", "alpha"}));
  ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats", perf, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(perf), (std::vector<std::string>{"StartStat", "StatData"}));

  ASSERT_EQ(create_key(HKEY_LOCAL_MACHINE, "Zulu", zulu), ERROR_SUCCESS);
  ASSERT_EQ(create_key(HKEY_LOCAL_MACHINE, "Alpha", alpha), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"Alpha", "Enum", "Zulu"}));

  ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, "ENUM", enum_root, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(enum_root), (std::vector<std::string>{"Root", "BIOS"}));
  Key device;
  // Enum paths also match without regard to case, and open relative to a handle on Enum.
  ASSERT_EQ(open_key(enum_root, "root\\*pnp0303\\0000", device), ERROR_SUCCESS);
  EXPECT_EQ(query_text(device, "DeviceDesc"), "Standard 101/102-Key Keyboard");
}

// An empty machine has neither tree, and the hive adds no key of its own under HKEY_LOCAL_MACHINE.
TEST(MachineTrees, AMachineWithoutThemHasNoSuchKeys) {
  ScopedMachine machine{"{}"};
  ScopedRegistry registry;
  Key key;
  EXPECT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StatData", key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open_key(HKEY_LOCAL_MACHINE, "Enum", key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(subkeys(HKEY_LOCAL_MACHINE).empty());
}

// The statistics path must work while the registry file is unusable, and run no SQL at all.
TEST(MachineTrees, NeverTouchTheRegistryFile) {
  ScopedMachine machine{kMachine};
  ScopedRegistry registry;
  // The file is now text, so any access to the hive fails; the open of Software at the end shows
  // this with ERROR_REGISTRY_CORRUPT.
  std::ofstream(registry.path()) << "not a registry";
  // The count is read before and after 100 rounds of reads on both trees, so even one statement
  // run by those reads would change it.
  const std::uint64_t statements = probix::registry::hive_statement_count();
  for (int i = 0; i < 100; ++i) {
    Key start, data, device;
    DWORD number = 0, size = sizeof number;
    ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StatData", data), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExA(data, "KERNEL\\CPUUsage", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(open_key(HKEY_DYN_DATA, "PerfStats\\StartStat", start, KEY_READ), ERROR_SUCCESS);
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0303\\0000", device), ERROR_SUCCESS);
    EXPECT_EQ(query_text(device, "Class"), "Keyboard");
  }
  EXPECT_EQ(probix::registry::hive_statement_count(), statements);
  Key key;
  EXPECT_EQ(open_key(HKEY_LOCAL_MACHINE, "Software", key), ERROR_REGISTRY_CORRUPT);
}

}  // namespace
