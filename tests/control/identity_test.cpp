// Names, version, platform, processor and page size, on simulated machines and on this host.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "dispatch_calls.h"
#include "machine/live/live_machine.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

// Builds the JSON text ScopedMachine takes: "fail" is an array of platform call names the
// simulated machine fails, and "identity" holds the facts it reports. The default "[]" fails
// nothing.
std::string machine_with(const std::string& identity, const std::string& fail = "[]") {
  return R"({"fail": )" + fail + R"(, "identity": )" + identity + "}";
}

// Holds the creation reference and releases it at scope end; declared after the ScopedMachine in
// each test, so it is destroyed before the machine.
struct Control {
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  ~Control() { ctrl->Release(); }
};

TEST(Identity, FailedVersionReadGivesZerosAndAnEmptyPlatform) {
  ScopedMachine machine{
      machine_with(R"({"version": {"major": 4, "platform": 1}})", R"(["GetVersionExA"])")};
  Control c;
  // The identity says major 4, yet every number reads 0 because the version read failed.
  for (DISPID id : {4, 5, 6}) EXPECT_EQ(get(c.ctrl, id).i4(), 0) << id;
  EXPECT_EQ(get(c.ctrl, 28).text(), "");  // not "Unknown"
}

TEST(Identity, VersionNumbers) {
  // Windows 95 keeps 4.0 in the high word of the build number.
  ScopedMachine machine{
      machine_with(R"({"version": {"major": 4, "minor": 0, "build": 67109814, "platform": 1}})")};
  Control c;
  EXPECT_EQ(get(c.ctrl, 4).i4(), 4);
  EXPECT_EQ(get(c.ctrl, 5).i4(), 0);
  // 67109814 is 4 × 2^24 + 950, so keeping the low word of the build number gives 950.
  EXPECT_EQ(get(c.ctrl, 6).i4(), 950);
}

TEST(Identity, BuildNumberKeepsOnlyTheLowWord) {
  ScopedMachine machine{machine_with(R"({"version": {"build": 4294967295}})")};
  Control c;
  // 4294967295 is 0xFFFFFFFF; its low word 0xFFFF gives 65535.
  EXPECT_EQ(get(c.ctrl, 6).i4(), 65535);
}

TEST(Identity, PlatformTexts) {
  struct Case {
    DWORD id;
    const char* text;
  };
  // Platform ids 3 and 1000 both give "Unknown"; the Linux id has its own text.
  const Case cases[] = {{0, "Win32s"},
                        {1, "Windows 95"},
                        {2, "Windows NT"},
                        {3, "Unknown"},
                        {VER_PLATFORM_PROBIX_LINUX, "Linux"},
                        {1000, "Unknown"}};
  for (Case k : cases) {
    ScopedMachine machine{
        machine_with(R"({"version": {"major": 9, "platform": )" + std::to_string(k.id) + "}}")};
    Control c;
    EXPECT_EQ(get(c.ctrl, 28).text(), k.text) << k.id;
  }
}

TEST(Identity, ProcessorTexts) {
  struct Case {
    DWORD type;
    const char* text;
  };
  // Only 386, 486 and 586 are named; 0 and 4000 both give "Unknown".
  const Case cases[] = {
      {0, "Unknown"}, {386, "80386"}, {486, "80486"}, {586, "Pentium"}, {4000, "Unknown"}};
  for (Case k : cases) {
    ScopedMachine machine{
        machine_with(R"({"system": {"processor_type": )" + std::to_string(k.type) + "}}")};
    Control c;
    EXPECT_EQ(get(c.ctrl, 38).text(), k.text) << k.type;
  }
}

TEST(Identity, PageSizeIsNeverScaled) {
  ScopedMachine machine{machine_with(R"({"system": {"page_size": 4096}})")};
  Control c;
  // Each unit from 0 to 2 gives the same raw page size.
  for (SHORT unit : {0, 1, 2}) {
    c.ctrl->m_unit = unit;
    EXPECT_EQ(get(c.ctrl, 9).i4(), 4096) << unit;
  }
}

TEST(Identity, NamesUpToTheScratchBufferAndBeyond) {
  struct Case {
    size_t length;
    bool fits;
  };
  // The buffer holds 256 bytes with the terminating NUL, so 255 characters fit.
  for (Case k : {Case{1, true}, Case{255, true}, Case{256, false}, Case{300, false}}) {
    // The same name is given as both user and computer name, so one length tests DISPIDs 3 and 2
    // together.
    std::string name(k.length, 'u');
    ScopedMachine machine{
        machine_with(R"({"user_name": ")" + name + R"(", "computer_name": ")" + name + R"("})")};
    Control c;
    // A name of 256 characters or more gives an empty text, not a truncated one.
    EXPECT_EQ(get(c.ctrl, 3).text(), k.fits ? name : "") << k.length;
    EXPECT_EQ(get(c.ctrl, 2).text(), k.fits ? name : "") << k.length;
  }
}

TEST(Identity, FailedNameReadsGiveEmptyTexts) {
  ScopedMachine machine{machine_with(R"({"computer_name": "A", "user_name": "B"})",
                                     R"(["GetComputerNameA", "GetUserNameA"])")};
  // Both names exist in the identity, yet both reads fail, so both texts are empty.
  Control c;
  EXPECT_EQ(get(c.ctrl, 2).text(), "");
  EXPECT_EQ(get(c.ctrl, 3).text(), "");
}

TEST(Identity, ComputerNamePutReachesTheMachineAndAlwaysSucceeds) {
  struct Case {
    bool accepts;
  };
  for (Case k : {Case{true}, Case{false}}) {
    // Run once with a machine that accepts the new name and once with one that does not.
    ScopedMachine machine{machine_with(R"({"computer_name": "OLDNAME", "accepts_computer_name": )" +
                                       std::string(k.accepts ? "true" : "false") + "}")};
    Control c;
    Variant name = Variant::text("NEWNAME");
    // The put succeeds either way.
    EXPECT_EQ(put(c.ctrl, 2, name.v).hr, S_OK);
    // The name reached the machine exactly once, unchanged.
    EXPECT_EQ(machine.simulated()->computer_names_set(), std::vector<std::string>{"NEWNAME"});
    // The simulated machine, like Windows, takes a new name only at the next start.
    EXPECT_EQ(get(c.ctrl, 2).text(), "OLDNAME");
    // Renaming the computer does not mark the control modified.
    EXPECT_FALSE(c.ctrl->IsModified());
  }
}

TEST(Identity, TextsReachTheClientAsUtf16) {
  ScopedMachine machine{machine_with(R"({"user_name": "Jürgen Ørsted"})")};
  Control c;
  CallResult r = get(c.ctrl, 3);
  ASSERT_EQ(r.value.vt, VT_BSTR);
  // 13 UTF-16 units, one per character, while the UTF-8 text in the identity takes 15 bytes.
  EXPECT_EQ(SysStringLen(r.value.bstrVal), 13u);
  EXPECT_EQ(r.text(), "Jürgen Ørsted");
}

// The records the platform fills from the machine's facts: every field in its own place.
TEST(GetVersionExA, FillsEachFieldFromTheMachine) {
  // The high word of this build number differs from that of the major and minor version, so
  // copying the raw value is told apart from rebuilding it.
  ScopedMachine machine{machine_with(
      R"({"version": {"major": 4, "minor": 10, "build": 67766222, "platform": 1, "csd": " A "}})")};
  OSVERSIONINFOA version;
  // Every byte set to 0xAB first, so a field the call left alone stands out.
  std::memset(&version, 0xAB, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(&version));
  EXPECT_EQ(version.dwOSVersionInfoSize, sizeof version);
  EXPECT_EQ(version.dwMajorVersion, 4u);
  EXPECT_EQ(version.dwMinorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 67766222u);
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  // The CSD text is copied with its leading and trailing spaces intact.
  EXPECT_STREQ(version.szCSDVersion, " A ");

  // A record without its size is refused before the machine is asked.
  std::memset(&version, 0xAB, sizeof version);
  // One byte short of the record's size.
  version.dwOSVersionInfoSize = sizeof version - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&version));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A field the machine would have filled still holds the fill pattern.
  EXPECT_EQ(version.dwMajorVersion, 0xABABABABu);
}

TEST(GetVersionExA, AFailedReadLeavesTheRecordAlone) {
  ScopedMachine machine{machine_with(R"({"version": {"major": 4}})", R"(["GetVersionExA"])")};
  OSVERSIONINFOA version;
  std::memset(&version, 0xAB, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_FALSE(GetVersionExA(&version));
  // The failed read reports ERROR_NOT_SUPPORTED and writes neither a number nor the CSD text.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(version.dwMajorVersion, 0xABABABABu);
  EXPECT_EQ(static_cast<unsigned char>(version.szCSDVersion[0]), 0xABu);
}

TEST(GetSystemInfo, FillsEachFieldFromTheMachine) {
  // Three processors give the mask 0b111; architecture 0 is PROCESSOR_ARCHITECTURE_INTEL.
  ScopedMachine machine{machine_with(R"({"system": {"page_size": 8192, "processor_type": 486,
      "architecture": 0, "processors": 3, "level": 4, "revision": 1793}})")};
  SYSTEM_INFO info;
  std::memset(&info, 0xAB, sizeof info);
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(info.wReserved, 0);
  EXPECT_EQ(info.dwPageSize, 8192u);
  EXPECT_EQ(info.dwProcessorType, static_cast<DWORD>(PROCESSOR_INTEL_486));
  EXPECT_EQ(info.dwNumberOfProcessors, 3u);
  EXPECT_EQ(info.dwActiveProcessorMask, DWORD_PTR{0b111});
  // The allocation granularity is 65536 whatever the identity says; the simulated address bounds
  // are null.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.wProcessorLevel, 4);
  EXPECT_EQ(info.wProcessorRevision, 1793);
  EXPECT_EQ(info.lpMinimumApplicationAddress, nullptr);
  EXPECT_EQ(info.lpMaximumApplicationAddress, nullptr);
}

TEST(GetSystemInfo, ActiveProcessorMaskHasABitForEachProcessor) {
  struct Case {
    std::uint32_t processors;
    DWORD_PTR mask;
  };
  // Each processor adds one low bit: 2 gives 0b11, and 63 gives every bit but the top. From 64 up
  // the mask is all ones, as DWORD_PTR has no more bits.
  const Case cases[] = {{1, 1},
                        {2, 3},
                        {63, ~DWORD_PTR{0} >> 1},
                        {64, ~DWORD_PTR{0}},
                        {65, ~DWORD_PTR{0}},
                        {4096, ~DWORD_PTR{0}}};
  for (const Case& k : cases) {
    ScopedMachine machine{
        machine_with(R"({"system": {"processors": )" + std::to_string(k.processors) + "}}")};
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwActiveProcessorMask, k.mask) << k.processors;
  }
}

// A machine that cannot tell gives a record of zeros.
TEST(GetSystemInfo, AnUnknownMachineGivesZeros) {
  // An empty identity: every fact is missing.
  ScopedMachine machine{R"({})"};
  SYSTEM_INFO info;
  std::memset(&info, 0xAB, sizeof info);
  GetSystemInfo(&info);
  const SYSTEM_INFO zeros{};
  // Every byte is zero, including the allocation granularity that is 65536 on the other machines.
  EXPECT_EQ(std::memcmp(&info, &zeros, sizeof info), 0);
}

TEST(GetSystemInfoLive, MatchesSysconf) {
  // The live machine reads this host, so the expected values come from sysconf.
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  // On the live machine the address bounds are fixed values, where the simulated machine gives
  // null.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress), 0x10000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress), 0x7FFEFFFFu);
}

// On this host: the same sources, read independently.
TEST(IdentityLive, MatchesTheKernelAndTheUserDatabase) {
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  Control c;
  char host[256] = {};
  // The buffer is zeroed and one byte short is passed, so the name stays NUL-terminated even if
  // cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string short_host(host);
  // Only the part before the first dot is kept; with no dot, find returns npos and the whole name
  // stays.
  short_host = short_host.substr(0, short_host.find('.'));
  EXPECT_EQ(get(c.ctrl, 2).text(), short_host);

  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(get(c.ctrl, 3).text(), pw->pw_name);

  struct utsname uts;
  ASSERT_EQ(uname(&uts), 0);
  unsigned major = 0, minor = 0, patch = 0;
  // Parts of the release the scan cannot read stay 0.
  std::sscanf(uts.release, "%u.%u.%u", &major, &minor, &patch);
  EXPECT_EQ(get(c.ctrl, 4).i4(), static_cast<LONG>(major));
  EXPECT_EQ(get(c.ctrl, 5).i4(), static_cast<LONG>(minor));
  // The patch level is compared through its low word, like the build number.
  EXPECT_EQ(get(c.ctrl, 6).i4(), static_cast<LONG>(patch & 0xFFFF));
  EXPECT_EQ(get(c.ctrl, 28).text(), "Linux");
  EXPECT_EQ(get(c.ctrl, 9).i4(), sysconf(_SC_PAGESIZE));
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(get(c.ctrl, 38).text(), "Pentium");
#endif
}

}  // namespace
