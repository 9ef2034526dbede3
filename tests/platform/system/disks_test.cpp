// GetDiskFreeSpaceA, GetDriveTypeA and GetVolumeInformationA on simulated machines, and the
// current drive, program folder and current directory of the drive list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "machine/live/live_machine.h"
#include "probix/drives.h"
#include "test_support.h"

using namespace probix;
using namespace probix::testing;

namespace {

// One drive of each kind the tests need. A is removable with no medium. C has no type given, which
// the tests read as fixed, plus full space and volume records. N is remote with only a file
// system.
const char* const kMachine = R"({"drives": [
  {"letter": "A", "type": "removable", "medium": false},
  {"letter": "C", "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
                            "free_clusters": 1000, "total_clusters": 5000},
   "volume": {"label": "SYSTEM", "serial": 305419896, "max_component": 255, "flags": 6,
              "file_system": "FAT32"}},
  {"letter": "N", "type": "remote", "source": "//server/share", "volume": {"file_system": "NTFS"}}
]})";

// Restores the current directory after a test that moves it.
class ScopedCwd {
 public:
  // The path is saved on construction and restored on destruction, even when an assertion ends the
  // test early.
  ScopedCwd() : saved_(std::filesystem::current_path()) {}
  ~ScopedCwd() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Only a letter, a colon and one backslash reach a drive, in either case. Anything more or less,
// including a null root, is refused alike by all three calls.
TEST(RootPath, OnlyLetterColonBackslashReachesADrive) {
  ScopedMachine machine{kMachine};
  struct Case {
    const char* root;
    bool accepted;
  };
  const Case cases[] = {
      {"C:\\", true},
      {"c:\\", true},
      {"C:", false},
      {"C", false},
      {"C:/", false},
      {"C:\\.", false},
      {"C:\\Windows", false},
      {"C:\\\\", false},
      {"", false},
      {nullptr, false},
      {"1:\\", false},
      {"CC:\\", false},
      {":\\", false},
      {"/", false},
      {"/etc/", false},
      {"..\\", false},
      {"\\\\server\\share\\", false},
      {"C: [SYSTEM]\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(null)");
    // A refused root reads as DRIVE_NO_ROOT_DIR rather than as a failure.
    EXPECT_EQ(GetDriveTypeA(c.root), c.accepted ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR);
    DWORD sectors = 0, bytes = 0, free = 0, total = 0;
    // Cleared first so that ERROR_INVALID_NAME can only have come from this call.
    SetLastError(0);
    EXPECT_EQ(GetDiskFreeSpaceA(c.root, &sectors, &bytes, &free, &total) != FALSE, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    DWORD serial = 0;
    EXPECT_EQ(
        GetVolumeInformationA(c.root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) != FALSE,
        c.accepted);
  }
}

TEST(DiskFreeSpace, FailuresTellWhy) {
  ScopedMachine machine{kMachine};
  struct Case {
    const char* root;
    DWORD error;
  };
  // A: is a drive without a medium; Q: is no drive at all. Outputs stay untouched.
  for (Case c : {Case{"A:\\", ERROR_NOT_READY}, Case{"Q:\\", ERROR_PATH_NOT_FOUND}}) {
    DWORD sectors = 7, bytes = 7, free = 7, total = 7;
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceA(c.root, &sectors, &bytes, &free, &total)) << c.root;
    EXPECT_EQ(GetLastError(), c.error) << c.root;
    // Four outputs of 7 add up to 28 only if none of them was written.
    EXPECT_EQ(sectors + bytes + free + total, 28u) << c.root;
  }
}

TEST(DiskFreeSpace, ClusterCountsPast32BitsRaiseTheClusterSize) {
  struct Case {
    std::uint64_t total, free;
    DWORD sectors;                      // sectors per cluster delivered
    std::uint64_t total_out, free_out;  // clusters delivered
  };
  // Total clusters are halved and sectors per cluster doubled until the total fits in 32 bits, and
  // free clusters are divided alike. 2^33 takes two halvings, so 8 sectors become 32, the total
  // becomes 2^31 and free 2^32 becomes 2^30. 2^32 + 1 takes one halving, giving 2^31 and 16
  // sectors, and free 3 becomes 1.
  const Case cases[] = {
      {0xFFFFFFFFull, 5, 8, 0xFFFFFFFFull, 5},
      {1ull << 33, 1ull << 32, 32, 1ull << 31, 1ull << 30},  // exact: both counts divide
      {(1ull << 32) + 1, 3, 16, 1ull << 31, 1},              // odd: low by under one cluster
  };
  for (const Case& c : cases) {
    ScopedMachine machine{R"({"drives": [{"letter": "C", "space": {"sectors_per_cluster": 8,
        "bytes_per_sector": 512, "free_clusters": )" +
                          std::to_string(c.free) + R"(, "total_clusters": )" +
                          std::to_string(c.total) + "}}]}"};
    DWORD sectors = 0, bytes = 0, free = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free, &total)) << c.total;
    EXPECT_EQ(sectors, c.sectors) << c.total;
    // The sector size never changes; only the cluster size absorbs the scaling.
    EXPECT_EQ(bytes, 512u);
    EXPECT_EQ(total, c.total_out) << c.total;
    EXPECT_EQ(free, c.free_out) << c.total;
  }
}

TEST(VolumeInformation, EachOutputOnItsOwn) {
  ScopedMachine machine{kMachine};
  char label[256];
  char file_system[256];
  DWORD serial = 0, max_component = 0, flags = 0;
  // A call with every output null is a valid request. Each later call asks for one output alone.
  EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(GetVolumeInformationA("C:\\", label, 256, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ(label, "SYSTEM");
  EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serial, 305419896u);
  EXPECT_TRUE(
      GetVolumeInformationA("C:\\", nullptr, 0, nullptr, &max_component, nullptr, nullptr, 0));
  EXPECT_EQ(max_component, 255u);
  EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  EXPECT_EQ(flags, 6u);
  EXPECT_TRUE(
      GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 256));
  EXPECT_STREQ(file_system, "FAT32");
}

TEST(VolumeInformation, NameBufferTooSmallFailsAndWritesNothing) {
  ScopedMachine machine{kMachine};
  struct Case {
    DWORD label_size, fs_size;
    bool ok;
  };
  // "SYSTEM" and "FAT32" need 7 and 6 bytes with their NULs.
  for (Case c : {Case{7, 6, true}, Case{6, 6, false}, Case{7, 5, false}, Case{0, 6, false}}) {
    char label[16];
    char file_system[16];
    std::memset(label, '#', sizeof label);
    std::memset(file_system, '#', sizeof file_system);
    DWORD serial = 0;
    EXPECT_EQ(GetVolumeInformationA("C:\\", label, c.label_size, &serial, nullptr, nullptr,
                                    file_system, c.fs_size) != FALSE,
              c.ok)
        << c.label_size << " " << c.fs_size;
    // A failed call writes nothing at all, not even the serial, so both sizes are checked before
    // any output is filled.
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(label[0], '#');
      EXPECT_EQ(file_system[0], '#');
      EXPECT_EQ(serial, 0u);
    }
  }
}

TEST(DriveList, TextsOfASimulatedMachine) {
  ScopedMachine machine{kMachine};
  std::vector<std::string> texts;
  // Each text is the lower-case letter and a colon, then in brackets the label, or for a remote
  // drive its source with backslashes. A, which has no medium, has no brackets.
  for (const DriveListEntry& e : drive_list()) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a:", "c: [SYSTEM]", "n: [\\\\server\\share]"}));
}

TEST(CurrentDrive, SimulatedMachineKeepsItAndHonoursMountFolders) {
  ScopedCwd cwd;
  std::filesystem::path folder = temp_dir() / "drive-d";
  // D is mounted on a real folder, so choosing D moves the process's current directory there.
  std::filesystem::create_directories(folder);
  ScopedMachine machine{R"({"drives": [
      {"letter": "A", "type": "removable", "medium": false},
      {"letter": "C"},
      {"letter": "D", "mount": ")" +
                        folder.string() + R"("}], "current_drive": "C"})"};
  EXPECT_EQ(current_drive(), 'C');
  struct Case {
    const char* text;
    bool ok;
    char current_after;
  };
  // Only the first character picks the drive, in either case. A refusal leaves the current drive
  // as it was.
  const Case cases[] = {
      {"a:", false, 'C'},  // no medium
      {"q", false, 'C'},   // no such drive
      {"", false, 'C'},         {"1:", false, 'C'},
      {"d: [DATA]", true, 'D'},  // only the first character counts
      {"c", true, 'C'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_current_drive(c.text), c.ok) << c.text;
    EXPECT_EQ(current_drive(), c.current_after) << c.text;
  }
  ASSERT_TRUE(set_current_drive("D"));
  // Compared with the canonical folder because current_path reports a resolved path, and temp_dir
  // may hold links.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder));
}

TEST(CurrentDrive, FailureSwitchRefusesEveryChange) {
  ScopedMachine machine{R"({"drives": [{"letter": "C"}, {"letter": "D"}],
                            "fail": ["SetCurrentDrive"]})"};
  EXPECT_FALSE(set_current_drive("D"));
  EXPECT_EQ(current_drive(), 'C');
}

TEST(ProgramFolder, DrivePathOnTheDriveThatHoldsIt) {
  ScopedCwd cwd;
  ScopedMachine machine{std::make_shared<LiveMachine>()};
  std::filesystem::path exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::string folder = program_folder();
  ASSERT_GE(folder.size(), 3u);
  // The folder comes as a drive path with backslashes only.
  EXPECT_EQ(folder[1], ':');
  EXPECT_EQ(folder.find('/'), std::string::npos);
  // set_current_drive reads only the first character, so the whole folder path chooses its own
  // drive.
  EXPECT_TRUE(set_current_drive(folder));
  EXPECT_EQ(current_drive(), folder[0]);
  EXPECT_TRUE(set_current_directory(folder));
  EXPECT_EQ(std::filesystem::current_path(), exe_folder);
  EXPECT_EQ(current_drive(), folder[0]);
  // A plain Linux path is accepted as well, while an unknown drive and an empty path are not.
  EXPECT_TRUE(set_current_directory("/"));
  EXPECT_EQ(std::filesystem::current_path(), "/");
  EXPECT_FALSE(set_current_directory("Q:\\nowhere"));
  EXPECT_FALSE(set_current_directory(""));
}

// A drive path is taken from the drive's root: ".." never climbs out of the drive's folder.
TEST(CurrentDirectory, DrivePathsStayOnTheirDrive) {
  ScopedCwd cwd;
  std::filesystem::path folder = temp_dir() / "outer" / "drive-d";
  std::filesystem::create_directories(folder / "a" / "b");
  ScopedMachine machine{R"({"drives": [{"letter": "C"}, {"letter": "D", "mount": ")" +
                        folder.string() + R"("}]})"};
  // Expected paths are canonical, the form in which current_path reports them.
  const std::filesystem::path root = std::filesystem::canonical(folder);
  struct Case {
    const char* path;
    std::filesystem::path expected;
  };
  // "D:.." without a backslash also starts from the drive's root, and either slash separates
  // parts. For D:\a\b\..\..\..\a: go into a, then b, up twice to the root, the third .. stays at
  // the root, then into a.
  const Case cases[] = {
      {"D:\\", root},
      {"d:", root},
      {"D:\\..", root},
      {"D:\\..\\..\\..", root},
      {"D:..", root},
      {"D:\\a\\..\\..\\a\\b", root / "a" / "b"},
      {"D:\\a\\.\\b\\\\", root / "a" / "b"},
      {"D:a/b/../..", root},
      {"D:\\a\\b\\..\\..\\..\\a", root / "a"},
  };
  for (const Case& c : cases) {
    // Starting each case from / shows that a drive path never depends on the process's current
    // directory.
    std::filesystem::current_path("/");
    EXPECT_TRUE(set_current_directory(c.path)) << c.path;
    EXPECT_EQ(std::filesystem::current_path(), c.expected) << c.path;
  }
}

TEST(ProgramFolder, WithoutADriveItIsTheLinuxPath) {
  ScopedMachine machine{R"({"drives": [{"letter": "C"}]})"};
  std::filesystem::path exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // No drive is mounted on the program's folder here, so program_folder gives the Linux path, and
  // its leading / names no drive.
  EXPECT_EQ(program_folder(), exe_folder.string());
  EXPECT_FALSE(set_current_drive(program_folder()));
}

}  // namespace
