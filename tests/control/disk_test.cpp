// Disk and the eleven volume members, on simulated machines and for drive C: of this host.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "dispatch_calls.h"
#include "machine/live/live_machine.h"
#include "property_sink.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

// There is no 28 here: that DISPID is Platform.
enum : DISPID {
  kDisk = 25,
  kDiskSpace = 26,
  kDiskFreeSpace = 27,
  kDiskType = 29,
  kVolumeName = 30,
  kDiskMaxFilename = 31,
  kDiskFileSystem = 32,
  kDiskFilenameCase = 33,
  kDiskUnicodeFilename = 34,
  kVolumeCompressed = 35,
  kDiskFileCompression = 36,
  kVolumeSerialNumber = 37,
};

// A drive "letter" with the given space and volume record, on an otherwise empty machine.
std::string machine_with_drive(const std::string& fields, const std::string& fail = "[]") {
  // `fields` must start with a comma. machine_with_drive("") gives {"fail": [], "drives":
  // [{"letter": "C"}]}.
  return R"({"fail": )" + fail + R"(, "drives": [{"letter": "C")" + fields + "}]}";
}

// A cluster is 8 × 512 = 4096 bytes, so the volume has 5000 × 4096 = 20,480,000 bytes in all and
// 4,096,000 free.
const char* const kVolume =
    R"(, "volume": {"label": "SYSTEM", "serial": 1234567, "max_component": 255,
                                   "flags": 6, "file_system": "FAT32"},
   "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512, "free_clusters": 1000,
             "total_clusters": 5000})";

class DiskTest : public ::testing::Test {
 protected:
  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
  RecordingSink sink_;
  // The sink is connected before each test body runs, so every change notification the control
  // sends is recorded.
  void SetUp() override { connect_sink(static_cast<IDispatch*>(ctrl_), sink_); }
  void TearDown() override { ctrl_->Release(); }

  // Rejected texts are put as well, and the put still returns S_OK. A rejection shows only in what
  // is stored, the modified flag and the notifications.
  void put_disk(const std::string& text) {
    Variant value = Variant::text(text);
    ASSERT_EQ(put(ctrl_, kDisk, value.v).hr, S_OK) << text;
  }
  // Stores a Disk text as stored properties may bring it, past the put's rule.
  void store_disk(const char* text) { ctrl_->m_disk = text; }
};

// The values every member gives when its call fails.
void expect_unreadable_volume(CQXProbixCtrl* ctrl, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(get(ctrl, kDiskSpace).i4(), 0);
  EXPECT_EQ(get(ctrl, kDiskFreeSpace).i4(), 0);
  EXPECT_EQ(get(ctrl, kVolumeName).text(), "");
  EXPECT_EQ(get(ctrl, kDiskMaxFilename).i4(), 0);
  EXPECT_EQ(get(ctrl, kDiskFileSystem).text(), "");
  EXPECT_EQ(get(ctrl, kDiskFilenameCase).text(), "");
  EXPECT_FALSE(get(ctrl, kDiskUnicodeFilename).boolean());
  EXPECT_FALSE(get(ctrl, kVolumeCompressed).boolean());
  EXPECT_FALSE(get(ctrl, kDiskFileCompression).boolean());
  EXPECT_EQ(get(ctrl, kVolumeSerialNumber).i4(), 0);
}

// Each case first resets the stored text, the modified flag and the recorded notifications. An
// accepted text is a single ASCII letter with an optional colon, stored in upper case with a
// colon, even for a drive that does not exist. A rejected text leaves "Z:" stored, the control
// unmodified and nothing notified. The two-byte letter counts as two characters.
TEST_F(DiskTest, PutTakesALetterWithOrWithoutColon) {
  ScopedMachine machine{machine_with_drive("")};
  struct Case {
    const char* put;
    const char* stored;  // null: rejected
  };
  const Case cases[] = {
      {"d", "D:"},           {"D", "D:"},       {"e:", "E:"},
      {"F:", "F:"},          {"q", "Q:"},  // no such drive: still taken
      {"", nullptr},         {"C:\\", nullptr}, {"c: [SYSTEM]", nullptr},
      {"CD", nullptr},       {"C;", nullptr},   {"1", nullptr},
      {"1:", nullptr},       {":", nullptr},    {"::", nullptr},
      {"\xC3\xA9", nullptr},  // one letter, two bytes
  };
  for (const Case& c : cases) {
    store_disk("Z:");
    ctrl_->SetModifiedFlag(FALSE);
    sink_.changed.clear();
    put_disk(c.put);
    EXPECT_EQ(get(ctrl_, kDisk).text(), c.stored ? c.stored : "Z:") << c.put;
    EXPECT_EQ(ctrl_->IsModified() != FALSE, c.stored != nullptr) << c.put;
    EXPECT_EQ(sink_.changed, c.stored ? std::vector<DISPID>{kDisk} : std::vector<DISPID>{})
        << c.put;
  }
}

// Putting the value that is already stored still marks the control modified and notifies.
TEST_F(DiskTest, PutOfTheStoredTextStillNotifies) {
  ScopedMachine machine{machine_with_drive("")};
  put_disk("C:");
  ctrl_->SetModifiedFlag(FALSE);
  sink_.changed.clear();
  put_disk("c");
  EXPECT_TRUE(ctrl_->IsModified());
  EXPECT_EQ(sink_.changed, std::vector<DISPID>{kDisk});
}

TEST_F(DiskTest, MissingDrive) {
  ScopedMachine machine{machine_with_drive(kVolume)};
  put_disk("Q");
  EXPECT_EQ(get(ctrl_, kDiskType).text(), "Not exist");
  expect_unreadable_volume(ctrl_, "Q:");
}

// With no medium in the drive, its type still reads, but every volume member gets its neutral
// value.
TEST_F(DiskTest, DrivesWithoutAMediumKeepTheirType) {
  ScopedMachine machine{R"({"drives": [
      {"letter": "A", "type": "removable", "medium": false},
      {"letter": "D", "type": "cdrom", "medium": false}]})"};
  put_disk("A");
  EXPECT_EQ(get(ctrl_, kDiskType).text(), "Removable");
  expect_unreadable_volume(ctrl_, "A:");
  put_disk("D");
  EXPECT_EQ(get(ctrl_, kDiskType).text(), "CD-ROM");
  expect_unreadable_volume(ctrl_, "D:");
}

// The drive gives no type and reads as "Fixed", even with both volume calls switched to fail.
TEST_F(DiskTest, FailingCallsGiveNeutralValuesWhileTheTypeStillReads) {
  ScopedMachine machine{
      machine_with_drive(kVolume, R"(["GetDiskFreeSpaceA", "GetVolumeInformationA"])")};
  put_disk("C");
  EXPECT_EQ(get(ctrl_, kDiskType).text(), "Fixed");
  expect_unreadable_volume(ctrl_, "failure switches");
}

TEST_F(DiskTest, DriveTypeTexts) {
  const char* const texts[] = {"Unknown", "Not exist", "Removable", "Fixed",
                               "Remote",  "CD-ROM",    "RAM disk",  "Unknown"};
  // Types 0 to 7 index the table, and 7, past the named types, reads "Unknown" again.
  for (UINT type = 0; type < std::size(texts); ++type) {
    ScopedMachine machine{machine_with_drive(R"(, "type": )" + std::to_string(type))};
    put_disk("C");
    EXPECT_EQ(get(ctrl_, kDiskType).text(), texts[type]) << type;
  }
}

// With 4096 bytes per cluster: 1310720 clusters is 5,368,709,120 bytes, which is over 0xFFFFFFFF,
// so bytes saturate and read as -1. 524288 clusters is exactly 2^31, so the value is negative as a
// LONG. 1048575 clusters gives 4095 MB, and 1000 clusters gives 3 MB: the scaling truncates. Free
// equals total, so both members are checked against the same numbers.
TEST_F(DiskTest, SpaceIsMultipliedIn64BitsAndScaled) {
  struct Case {
    std::uint64_t total_clusters;  // of 8 sectors of 512 bytes
    LONG bytes, kilobytes, megabytes;
  };
  const Case cases[] = {
      {1310720, -1, 5242880, 5120},                              // 5 GiB: too large for bytes
      {524288, static_cast<LONG>(0x80000000u), 2097152, 2048},   // 2 GiB: top bit set
      {1048575, static_cast<LONG>(0xFFFFF000u), 4194300, 4095},  // 4 GiB less one cluster
      {1000, 4096000, 4000, 3},
  };
  for (const Case& c : cases) {
    ScopedMachine machine{machine_with_drive(
        R"(, "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512, "free_clusters": )" +
        std::to_string(c.total_clusters) + R"(, "total_clusters": )" +
        std::to_string(c.total_clusters) + "}")};
    put_disk("C");
    const LONG expected[] = {c.bytes, c.kilobytes, c.megabytes};
    for (SHORT unit : {0, 1, 2}) {
      // The unit is set on the member directly: 0 bytes, 1 kilobytes, 2 megabytes, matching the
      // order of `expected`.
      ctrl_->m_unit = unit;
      EXPECT_EQ(get(ctrl_, kDiskSpace).i4(), expected[unit]) << c.total_clusters << " " << unit;
      EXPECT_EQ(get(ctrl_, kDiskFreeSpace).i4(), expected[unit]) << c.total_clusters << " " << unit;
    }
  }
}

TEST_F(DiskTest, VolumeNamesNumbersAndSerialWithTopBitSet) {
  ScopedMachine machine{machine_with_drive(
      R"(, "volume": {"label": "MY DISK", "serial": 3735928559, "max_component": 255,
                      "file_system": "NTFS"})")};
  put_disk("C");
  EXPECT_EQ(get(ctrl_, kVolumeName).text(), "MY DISK");
  EXPECT_EQ(get(ctrl_, kDiskFileSystem).text(), "NTFS");
  EXPECT_EQ(get(ctrl_, kDiskMaxFilename).i4(), 255);
  // The serial is over 2^31, so its bits are returned unchanged and read as a negative LONG.
  EXPECT_EQ(get(ctrl_, kVolumeSerialNumber).i4(), static_cast<LONG>(3735928559u));
  EXPECT_LT(get(ctrl_, kVolumeSerialNumber).i4(), 0);
  // Neither the maximum filename length nor the serial is scaled by the unit.
  ctrl_->m_unit = 2;  // neither is a byte count
  EXPECT_EQ(get(ctrl_, kDiskMaxFilename).i4(), 255);
  EXPECT_EQ(get(ctrl_, kVolumeSerialNumber).i4(), static_cast<LONG>(3735928559u));
}

TEST_F(DiskTest, FailedNameReadIgnoresWhatTheScratchBufferHolds) {
  ScopedMachine machine{R"({"drives": [
      {"letter": "C", "volume": {"label": "SYSTEM", "file_system": "FAT"}},
      {"letter": "A", "type": "removable", "medium": false}]})"};
  put_disk("C");
  EXPECT_EQ(get(ctrl_, kVolumeName).text(), "SYSTEM");
  // The drive has no medium, so the earlier read's "SYSTEM" must not show through.
  put_disk("A");
  EXPECT_EQ(get(ctrl_, kVolumeName).text(), "");
  EXPECT_EQ(get(ctrl_, kDiskFileSystem).text(), "");
}

TEST_F(DiskTest, FileSystemFlags) {
  struct Case {
    DWORD flags;
    const char* filename_case;
    bool unicode, volume_compressed, file_compression;
  };
  // Case-sensitive wins over Preserved, and no case flag gives "No-case". All bits set turns every
  // boolean on.
  const Case cases[] = {
      {0, "No-case", false, false, false},
      {FS_CASE_IS_PRESERVED, "Preserved", false, false, false},
      {FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED, "Case-sensitive", false, false, false},
      {FS_CASE_SENSITIVE, "Case-sensitive", false, false, false},
      {FS_VOL_IS_COMPRESSED, "No-case", false, true, false},
      {FS_UNICODE_STORED_ON_DISK | FS_FILE_COMPRESSION, "No-case", true, false, true},
      {0xFFFFFFFF, "Case-sensitive", true, true, true},
  };
  for (const Case& c : cases) {
    ScopedMachine machine{
        machine_with_drive(R"(, "volume": {"flags": )" + std::to_string(c.flags) + "}")};
    put_disk("C");
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(get(ctrl_, kDiskFilenameCase).text(), c.filename_case);
    EXPECT_EQ(get(ctrl_, kDiskUnicodeFilename).boolean(), c.unicode);
    EXPECT_EQ(get(ctrl_, kVolumeCompressed).boolean(), c.volume_compressed);
    EXPECT_EQ(get(ctrl_, kDiskFileCompression).boolean(), c.file_compression);
    // A true VARIANT_BOOL is -1.
    EXPECT_EQ(get(ctrl_, kVolumeCompressed).value.boolVal, c.volume_compressed ? -1 : 0);
  }
}

// Whatever the stored text, the members ask about that text with a backslash behind it; only
// "X:" (in either case) makes a root path.
TEST_F(DiskTest, StoredDiskOfAnyFormIsPassedOnWithABackslash) {
  ScopedMachine machine{machine_with_drive(kVolume)};
  struct Case {
    const char* stored;
    bool reaches_c;
  };
  // Only "C:" and "c:" become a root path that reaches drive C. Every other form asks about a path
  // that matches no drive, giving "Not exist", an empty name and 0.
  const Case cases[] = {{"C:", true}, {"c:", true},           {"C", false},  {"C:\\", false},
                        {"", false},  {"c: [SYSTEM]", false}, {"..", false}, {"/", false}};
  for (const Case& c : cases) {
    store_disk(c.stored);
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(get(ctrl_, kDisk).text(), c.stored);
    EXPECT_EQ(get(ctrl_, kDiskType).text(), c.reaches_c ? "Fixed" : "Not exist");
    EXPECT_EQ(get(ctrl_, kVolumeName).text(), c.reaches_c ? "SYSTEM" : "");
    // In the control's starting unit the space is in bytes: 5000 clusters of 4096.
    EXPECT_EQ(get(ctrl_, kDiskSpace).i4(), c.reaches_c ? 5000 * 4096 : 0);
  }
}

TEST_F(DiskTest, ReadOnlyMembersRefuseAPut) {
  ScopedMachine machine{machine_with_drive(kVolume)};
  // Each read-only member from DiskSpace to VolumeSerialNumber refuses a put, and none of the
  // refusals marks the control modified.
  for (DISPID id = kDiskSpace; id <= kVolumeSerialNumber; ++id) {
    if (id == 28) continue;  // Platform sits among them
    Variant value = Variant::i4(1);
    CallResult r = put(ctrl_, id, value.v);
    EXPECT_EQ(r.error.scode, CTL_E_SETNOTSUPPORTED) << id;
  }
  EXPECT_FALSE(ctrl_->IsModified());
}

// Drive C: of this host is "/": its space as statvfs reports it, read before and after.
TEST_F(DiskTest, LiveSpaceOfCMatchesStatvfs) {
  ScopedMachine machine{std::make_shared<probix::LiveMachine>()};
  put_disk("C");
  ctrl_->m_unit = 2;
  // Mirrors the control's scaling: bytes shifted down by 20, which truncates, and capped at
  // 0xFFFFFFFF.
  auto megabytes = [](std::uint64_t blocks, std::uint64_t size) {
    return static_cast<LONG>(std::min<std::uint64_t>((blocks * size) >> 20, 0xFFFFFFFFu));
  };
  struct statvfs before, after;
  ASSERT_EQ(statvfs("/", &before), 0);
  LONG total = get(ctrl_, kDiskSpace).i4();
  LONG free = get(ctrl_, kDiskFreeSpace).i4();
  ASSERT_EQ(statvfs("/", &after), 0);
  // Total space is compared with the first reading only, since it does not change between the two.
  EXPECT_EQ(total, megabytes(before.f_blocks, before.f_frsize));
  // Other processes write meanwhile: free space lies within what the two reads saw, give or take
  // a megabyte of rounding.
  LONG low = std::min(megabytes(before.f_bavail, before.f_frsize),
                      megabytes(after.f_bavail, after.f_frsize));
  LONG high = std::max(megabytes(before.f_bavail, before.f_frsize),
                       megabytes(after.f_bavail, after.f_frsize));
  // One megabyte of slack on each side covers truncation when free space sits near a megabyte
  // boundary.
  EXPECT_GE(free, low - 1);
  EXPECT_LE(free, high + 1);
}

}  // namespace
