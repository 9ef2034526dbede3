// The live drive map: mountinfo parsing, a captured desktop with a USB stick, an optical disc and
// network shares, PROBIX_DRIVES, and the map of this host against its own mount table.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>

#include "machine/drives/drive_map.h"
#include "machine/live/live_machine.h"
#include "probix/drives.h"
#include "test_support.h"

using namespace probix;
using namespace probix::testing;

namespace {

const char* const kDesktop = "hosts/desktop-usb-optical-nas";

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Six lines give four entries: the line reading "garbage line" and the one with no "-" separator
// are dropped. The first line carries a non-root root and an optional field. The second carries
// two optional fields and the octal escapes \040 (space) and \134 (backslash) in its mount point.
// The last line still parses without a trailing newline.
TEST(Mountinfo, FieldsEscapesAndOptionalFields) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 28 8:17 / /media/a\\040b\\134c rw shared:2 master:7 - vfat /dev/sdb1 rw,utf8\n"
      "41 28 0:52 / /mnt/nas rw - nfs4 nas:/export rw,vers=4.2\n"
      "garbage line\n"
      "42 28 0:53 / /no/separator rw shared:1 ext4 /dev/x rw\n"
      "43 28 7:1 / /last rw - squashfs /dev/loop1 ro";  // no newline at the end
  std::vector<MountEntry> mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[0].root, "/mnt1");
  EXPECT_EQ(mounts[0].mount_point, "/mnt2");
  EXPECT_EQ(mounts[0].mount_options, "rw,noatime");
  EXPECT_EQ(mounts[0].fs_type, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/root");
  EXPECT_EQ(mounts[0].super_options, "rw,errors=continue");
  // The mount point comes back decoded: \040 becomes a space and \134 a backslash.
  EXPECT_EQ(mounts[1].mount_point, "/media/a b\\c");
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[2].source, "nas:/export");
  EXPECT_EQ(mounts[3].mount_point, "/last");
  EXPECT_EQ(mounts[3].super_options, "ro");
}

// Letters are upper-cased, and blanks and a trailing semicolon are tolerated. Results come back in
// letter order: " d:=/home ; c:=/" yields C before D. A repeated letter keeps its first folder.
// Entries with no colon, a digit for a letter, a relative or empty folder, or no "=" are skipped
// while valid ones survive. Empty text gives an empty list.
TEST(DriveOverride, Parsing) {
  struct Case {
    const char* text;
    std::vector<std::pair<char, std::string>> expected;
  };
  const Case cases[] = {
      {"C:=/;D:=/home", {{'C', "/"}, {'D', "/home"}}},
      {" d:=/home ; c:=/ ;", {{'C', "/"}, {'D', "/home"}}},
      {"C:=/;C:=/srv", {{'C', "/"}}},
      {"C=/;1:=/x;E:=relative;F:=;G:/x;H:=/ok", {{'H', "/ok"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<char, std::string>> got;
    // Letter and folder are collected into pairs so a whole case compares in one EXPECT, and
    // streaming c.text names the case that failed.
    for (const DriveAssignment& a : parse_drive_override(c.text))
      got.emplace_back(a.letter, a.folder);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// A container host's mount table: thousands of mounts, among them drives that a later mount on
// the same folder puts out of reach, the root file system replaced by a later one, and one file
// system mounted twice. Only what is in reach takes a letter, in mount order.
TEST(DriveMap, LaterMountsHideEarlierOnesAmongThousands) {
  std::vector<MountEntry> mounts;
  // Every entry gets root "/" and empty options, so only device, folder, type and source differ
  // between mounts.
  auto add = [&](unsigned major, unsigned minor, const std::string& point, const char* type,
                 const char* source) {
    MountEntry m;
    m.major = major;
    m.minor = minor;
    m.root = "/";
    m.mount_point = point;
    m.fs_type = type;
    m.source = source;
    mounts.push_back(m);
  };
  add(8, 1, "/", "ext4", "/dev/sda1");         // replaced below
  add(8, 17, "/data", "ext4", "/dev/sdb1");    // covered by a tmpfs below
  add(8, 33, "/srv", "xfs", "/dev/sdc1");      // covered by another disk below
  add(0, 60, "/mnt/nas", "nfs4", "nas:/old");  // covered by a newer share below
  add(8, 65, "/backup", "ext4", "/dev/sde1");  // stays in reach
  // Each iteration adds a tmpfs at its own folder. At four points it also adds a newer mount on an
  // earlier folder. Because these come later in the vector, they hide the earlier ones despite the
  // thousands of entries in between.
  for (int i = 0; i < 5000; ++i) {
    add(0, 100 + i, "/run/containers/" + std::to_string(i), "tmpfs", "tmpfs");
    if (i == 1000) add(0, 61, "/mnt/nas", "nfs4", "nas:/new");
    if (i == 2000) add(8, 49, "/srv", "xfs", "/dev/sdd1");
    if (i == 3000) add(0, 99, "/data", "tmpfs", "tmpfs");
    if (i == 4000) add(8, 2, "/", "ext4", "/dev/sda2");
  }
  // Device 8:65 already has D at /backup, so this second mount of it takes no letter.
  add(8, 65, "/media/backup", "ext4", "/dev/sde1");      // the same file system again: no letter
  add(8, 81, "/run/containers/7", "ext4", "/dev/sdf1");  // over a tmpfs: in reach

  std::vector<std::tuple<char, std::string, std::string>> got;
  // The root path does not exist, so the map rests on the mounts vector alone; the third argument
  // is left empty.
  for (const LiveDrive& d : build_drive_map("/nonexistent/probix-root", mounts, std::nullopt)) {
    got.emplace_back(d.entry.letter, d.entry.mount_point, d.mount.source);
  }
  // C goes to the latest mount at "/" (sda2 from i == 4000). The rest follow the position of their
  // visible mount: /backup, then nas:/new (i == 1000), then sdd1 (i == 2000), then the late ext4.
  // The tmpfs now over /data takes no letter.
  const std::vector<std::tuple<char, std::string, std::string>> expected = {
      {'C', "/", "/dev/sda2"},
      {'D', "/backup", "/dev/sde1"},
      {'E', "/mnt/nas", "nas:/new"},
      {'F', "/srv", "/dev/sdd1"},
      {'G', "/run/containers/7", "/dev/sdf1"},
  };
  EXPECT_EQ(got, expected);
}

// One row per drive, checked against machine().drives(), drive_list() and GetDriveTypeA alike.
struct ExpectedDrive {
  char letter;
  const char* mount_point;
  UINT type;
  const char* label;
  const char* source;
  const char* list_text;
};

// The desktop's mount table holds pseudo file systems, a snap image, a bind mount and a FUSE
// helper besides its drives; none of those may take a letter.
TEST(CapturedDesktop, DriveMapAndDriveList) {
  // drive_list and GetDriveTypeA take no machine argument, so they answer from the machine that
  // ScopedMachine holds for this scope.
  ScopedMachine machine{std::make_shared<LiveMachine>(test_data(kDesktop))};
  // A has no mount point: a removable drive with no medium. List text is the lower-case letter and
  // colon, then the label in brackets, or the source when there is no label. The SMB source
  // //fileserver/public is shown with backslashes.
  const ExpectedDrive expected[] = {
      {'A', "", DRIVE_REMOVABLE, "", "", "a:"},
      {'C', "/", DRIVE_FIXED, "", "", "c:"},
      {'D', "/home", DRIVE_FIXED, "home", "", "d: [home]"},
      {'E', "/media/anna/KINGSTON", DRIVE_REMOVABLE, "KINGSTON", "", "e: [KINGSTON]"},
      {'F', "/media/anna/Debian 12.5.0 amd64 n", DRIVE_CDROM, "Debian 12.5.0 amd64 n", "",
       "f: [Debian 12.5.0 amd64 n]"},
      {'G', "/mnt/nas", DRIVE_REMOTE, "", "nas.home.arpa:/export/media",
       "g: [nas.home.arpa:/export/media]"},
      {'H', "/mnt/public", DRIVE_REMOTE, "", "//fileserver/public", "h: [\\\\fileserver\\public]"},
  };
  std::vector<DriveEntry> drives = machine.machine().drives();
  std::vector<DriveListEntry> list = drive_list();
  ASSERT_EQ(drives.size(), std::size(expected));
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    const ExpectedDrive& e = expected[i];
    SCOPED_TRACE(e.letter);
    EXPECT_EQ(drives[i].letter, e.letter);
    EXPECT_EQ(drives[i].mount_point, e.mount_point);
    EXPECT_EQ(drives[i].type, e.type);
    EXPECT_EQ(drives[i].label, e.label);
    EXPECT_EQ(drives[i].source, e.source);
    EXPECT_EQ(list[i].letter, e.letter);
    EXPECT_EQ(list[i].text, e.list_text);
    // The drive root in the form "C:\" that GetDriveTypeA expects.
    std::string root = {e.letter, ':', '\\'};
    EXPECT_EQ(GetDriveTypeA(root.c_str()), e.type);
  }
}

// Serials follow volume_serial_from_uuid: C's 0x3f0e8a4c is the first eight hex digits of its ext4
// UUID, and E's is the FAT UUID without its dash. The lower-case "e:\\" shows the letter is
// matched without regard to case.
TEST(CapturedDesktop, VolumeInformationFromUdevRecords) {
  ScopedMachine machine{std::make_shared<LiveMachine>(test_data(kDesktop))};
  struct Case {
    const char* root;
    const char* label;
    DWORD serial;
    const char* file_system;
    DWORD flags;
  };
  // The captured tree holds the folders of C: (the tree itself) and of the USB stick.
  const Case cases[] = {
      {"C:\\", "", 0x3f0e8a4c, "EXT4",
       FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK | FS_PERSISTENT_ACLS},
      {"e:\\", "KINGSTON", 0x1A2B3C4D, "FAT32", FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    // Outputs start non-empty and non-zero, so a call that left them untouched cannot pass the
    // checks.
    char label[256] = "x";
    char file_system[256] = "x";
    DWORD serial = 1, max_component = 0, flags = 1;
    ASSERT_TRUE(GetVolumeInformationA(c.root, label, sizeof label, &serial, &max_component, &flags,
                                      file_system, sizeof file_system));
    EXPECT_STREQ(label, c.label);
    EXPECT_EQ(serial, c.serial);
    EXPECT_STREQ(file_system, c.file_system);
    EXPECT_EQ(flags, c.flags);
    struct statvfs fs;
    // The maximum component length is compared with the name limit of the folder holding the
    // captured tree on this host.
    ASSERT_EQ(statvfs(test_data(kDesktop).c_str(), &fs), 0);
    EXPECT_EQ(max_component, fs.f_namemax);
  }
  // The optical disc's folder is not in the tree: a drive whose medium cannot be read.
  DWORD flags = 0;
  // Cleared first so that a stale error code cannot satisfy the checks below.
  SetLastError(0);
  // With null buffers and zero sizes, F (its folder is absent from the tree) and A (no mount
  // point) fail with ERROR_NOT_READY. Z, which has no drive at all, fails with
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(GetVolumeInformationA("F:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_FALSE(GetVolumeInformationA("A:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_FALSE(GetVolumeInformationA("Z:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(CapturedDesktop, DrivesOverrideReplacesTheAutomaticMap) {
  // Set before the machine is built. The list then holds only these four letters, in letter order
  // and lower case: A and D–H of the automatic map are gone. X names a folder inside the SMB share
  // and takes the share's source and remote type; K at /run reports DRIVE_RAMDISK.
  ScopedEnv drives("PROBIX_DRIVES", "c:=/;X:=/mnt/public/docs;M:=/media/anna/KINGSTON;K:=/run");
  ScopedMachine machine{std::make_shared<LiveMachine>(test_data(kDesktop))};
  std::vector<std::pair<std::string, UINT>> got;
  for (const DriveListEntry& entry : drive_list()) {
    got.emplace_back(entry.text, GetDriveTypeA((std::string{entry.letter} + ":\\").c_str()));
  }
  const std::vector<std::pair<std::string, UINT>> expected = {
      {"c:", DRIVE_FIXED},
      {"k:", DRIVE_RAMDISK},
      {"m: [KINGSTON]", DRIVE_REMOVABLE},
      {"x: [\\\\fileserver\\public]", DRIVE_REMOTE},
  };
  EXPECT_EQ(got, expected);
}

// A tree whose mount table is a plain file has no watcher: every read compares the table with the
// one the map was built from, so an unmount shows at the next read.
TEST(CapturedDesktop, MapFollowsTheMountTableWithoutAWatcher) {
  namespace fs = std::filesystem;
  // The tree is copied so its mount table can be rewritten without touching the test data.
  // remove_all clears what an earlier run left, and copy_symlinks copies links as links.
  fs::path root = temp_dir() / "desktop-unmounting";
  fs::remove_all(root);
  fs::copy(test_data(kDesktop), root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  LiveMachine desktop(root);
  // This first read builds the map while the stick still holds E.
  EXPECT_EQ(desktop.drive_type('E'), static_cast<UINT>(DRIVE_REMOVABLE));
  std::ifstream in(root / "proc/self/mountinfo");
  std::string table, line;
  // Every line naming KINGSTON, the stick's mount, is dropped and the rest is kept with its
  // newlines.
  while (std::getline(in, line)) {
    if (line.find("KINGSTON") == std::string::npos) table += line + "\n";
  }
  in.close();
  std::ofstream(root / "proc/self/mountinfo", std::ios::trunc) << table;
  // With the stick gone, the optical disc moves from F to E and the last letter H is left unused,
  // so it reports DRIVE_NO_ROOT_DIR.
  EXPECT_EQ(desktop.drive_type('E'), static_cast<UINT>(DRIVE_CDROM));  // the letters move up
  EXPECT_EQ(desktop.drive_type('H'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

// Counts the entries of /proc/self/fd, including the iterator's own descriptor on every call, so
// counts taken at different times compare evenly.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// When the watcher cannot start (no descriptors left, no thread), GetDriveTypeA still answers from
// the mount table, throws nothing and leaves no descriptor open, however often it is tried.
TEST(HostDrives, WithoutTheWatcherReadsStillAnswer) {
  // A reference read with nothing broken; C must be a fixed drive for the comparisons below to
  // mean anything.
  ScopedMachine reference{std::make_shared<LiveMachine>()};
  const UINT c_type = GetDriveTypeA("C:\\");
  ASSERT_EQ(c_type, static_cast<UINT>(DRIVE_FIXED));

  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::function<void()> mend_it;
  };
  // The file limit and default thread attributes are saved so that each mend_it can put them back.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  pthread_attr_t threads;
  ASSERT_EQ(pthread_getattr_default_np(&threads), 0);
  size_t stack = 0;
  ASSERT_EQ(pthread_attr_getstacksize(&threads, &stack), 0);
  const Case cases[] = {
      {"no descriptors",
       [&] {
         rlimit none = files;
         // The soft limit is lowered to the number of descriptors open right now, leaving no room
         // to open more while it holds.
         none.rlim_cur = open_descriptors();
         setrlimit(RLIMIT_NOFILE, &none);
       },
       [&] { setrlimit(RLIMIT_NOFILE, &files); }},
      // A stack no address space can hold: std::thread throws std::system_error.
      {"no thread",
       [&] {
         pthread_attr_t huge;
         pthread_attr_init(&huge);
         // 1 << 46 bytes is a 64 TiB stack. It is made the process default, and the EXPECT_THROW
         // confirms that a plain std::thread really fails before the case relies on it.
         pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
         pthread_setattr_default_np(&huge);
         pthread_attr_destroy(&huge);
         EXPECT_THROW(std::thread([] {}).join(), std::system_error);
       },
       [&] { pthread_setattr_default_np(&threads); }},
  };
  // Each case runs three times, each time with a fresh machine, so a repeated failure to start
  // must neither throw nor leak.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = open_descriptors();
    for (int attempt = 0; attempt < 3; ++attempt) {
      ScopedMachine machine{std::make_shared<LiveMachine>()};
      UINT type = DRIVE_UNKNOWN;
      c.break_it();
      // The watcher starts with the drive map's first read.
      EXPECT_NO_THROW(type = GetDriveTypeA("C:\\"));
      // Restored right after the read, so the checks below and the next attempt run under normal
      // limits.
      c.mend_it();
      EXPECT_EQ(type, c_type);
      EXPECT_EQ(GetDriveTypeA("C:\\"), c_type);
    }
    // Equal counts after all attempts mean no failed start left a descriptor open.
    EXPECT_EQ(open_descriptors(), before);
  }
  // Releases the attribute object filled in by pthread_getattr_default_np.
  pthread_attr_destroy(&threads);
}

// FAT and exFAT serials are the hex digits without the dash, and NTFS takes the low 32 bits. ext4
// takes the first eight hex digits of the UUID, and iso9660 reads the first eight digits of its
// date string as hex (2024-02-10 gives 0x20240210). Empty, too short or non-hex input gives 0.
TEST(VolumeFacts, SerialsFromUuids) {
  struct Case {
    const char* type;
    const char* uuid;
    DWORD serial;
  };
  const Case cases[] = {
      {"vfat", "1A2B-3C4D", 0x1A2B3C4D},
      {"exfat", "64E5-8A1F", 0x64E58A1F},
      {"ntfs", "0123456789ABCDEF", 0x89ABCDEF},  // the low half of the 64-bit serial
      {"ext4", "3f0e8a4c-5b1d-4e2a-9c77-0d1e2f3a4b5c", 0x3f0e8a4c},
      {"iso9660", "2024-02-10-10-39-59-00", 0x20240210},
      {"ext4", "", 0},
      {"xfs", "12ab", 0},
      {"btrfs", "not-a-uuid", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume_serial_from_uuid(c.type, c.uuid), c.serial) << c.type << " " << c.uuid;
  }
}

// vfat takes FAT or FAT32 from the version, msdos is FAT with no flags, and fuse.sshfs drops its
// "fuse." prefix. btrfs always reports file compression but reports a compressed volume only when
// the super options hold compress=.
TEST(VolumeFacts, FileSystemNamesAndFlags) {
  struct Case {
    const char* type;
    const char* version;
    const char* super_options;
    const char* name;
    DWORD flags;
  };
  constexpr DWORD kPosix = FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK;
  const Case cases[] = {
      {"vfat", "FAT16", "rw", "FAT", FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK},
      {"vfat", "FAT32", "rw", "FAT32", FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK},
      {"msdos", "", "rw", "FAT", 0},
      {"exfat", "", "rw", "exFAT", FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK},
      {"ntfs3", "", "rw", "NTFS", kPosix | FS_PERSISTENT_ACLS | FS_FILE_COMPRESSION},
      {"iso9660", "", "ro", "CDFS",
       FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED | FILE_READ_ONLY_VOLUME},
      {"udf", "", "rw", "UDF", kPosix},
      {"ext4", "", "rw", "EXT4", kPosix | FS_PERSISTENT_ACLS},
      {"btrfs", "", "rw,space_cache", "BTRFS", kPosix | FS_PERSISTENT_ACLS | FS_FILE_COMPRESSION},
      {"btrfs", "", "rw,compress=zstd:3", "BTRFS",
       kPosix | FS_PERSISTENT_ACLS | FS_FILE_COMPRESSION | FS_VOL_IS_COMPRESSED},
      {"squashfs", "", "ro", "SQUASHFS", kPosix | FS_VOL_IS_COMPRESSED | FILE_READ_ONLY_VOLUME},
      {"cifs", "", "rw", "CIFS", FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK},
      {"tmpfs", "", "rw", "TMPFS", kPosix},
      {"fuse.sshfs", "", "rw", "SSHFS", kPosix},
  };
  for (const Case& c : cases) {
    MountEntry mount;
    mount.fs_type = c.type;
    // Held at "rw" so that any read-only flag must come from the type or the super options.
    mount.mount_options = "rw";
    mount.super_options = c.super_options;
    EXPECT_EQ(windows_file_system_name(mount, c.version), c.name) << c.type;
    EXPECT_EQ(file_system_flags(mount), c.flags) << c.type << " " << c.super_options;
  }
}

TEST(VolumeFacts, UdevRecordKeepsEncodedLabel) {
  // The label comes from ID_FS_LABEL_ENC with \x20 and \x2f decoded, not from ID_FS_LABEL, whose
  // space is an underscore. The S: line is ignored.
  UdevVolume v = parse_udev_record(
      "S:disk/by-label/My\\x20Disk\nE:ID_FS_LABEL=My_Disk\nE:ID_FS_LABEL_ENC=My\\x20Disk\\x2f1\n"
      "E:ID_FS_UUID=1A2B-3C4D\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32");
  EXPECT_EQ(v.label, "My Disk/1");
  EXPECT_EQ(v.uuid, "1A2B-3C4D");
  EXPECT_EQ(v.type, "vfat");
  EXPECT_EQ(v.version, "FAT32");
  // With no encoded label, the plain ID_FS_LABEL is used.
  EXPECT_EQ(parse_udev_record("E:ID_FS_LABEL=plain\n").label, "plain");
}

// ---- This host ------------------------------------------------------------------------------

struct HostMount {
  std::string device, root, mount_point, fs_type;
};

// /proc/self/mountinfo read with a stream, apart from the parser under test.
std::vector<HostMount> host_mounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<HostMount> mounts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, word;
    HostMount m;
    // id and parent are skipped, and device is the "major:minor" text.
    fields >> id >> parent >> m.device >> m.root >> m.mount_point;
    // Skips mount options and any optional fields up to the "-" separator; the file system type
    // comes next.
    while (fields >> word && word != "-") {
    }
    fields >> m.fs_type;
    mounts.push_back(m);
  }
  return mounts;
}

// On a live host only invariants can be checked: C is "/", every lettered folder is a mount point
// and answers with a real type, and pseudo file systems stay unlettered.
TEST(HostDrives, MapFollowsTheMountTable) {
  ScopedMachine machine{std::make_shared<LiveMachine>()};
  std::vector<DriveEntry> drives = machine.machine().drives();
  std::vector<HostMount> mounts = host_mounts();
  ASSERT_FALSE(drives.empty());
  auto drive_at = [&](const std::string& folder) -> const DriveEntry* {
    for (const DriveEntry& d : drives) {
      if (d.mount_point == folder) return &d;
    }
    return nullptr;
  };
  const DriveEntry* c = drive_at("/");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->letter, 'C');
  for (const DriveEntry& d : drives) {
    if (d.mount_point.empty()) {
      EXPECT_EQ(d.type, static_cast<UINT>(DRIVE_REMOVABLE)) << d.letter;  // an empty floppy drive
      continue;
    }
    // Every drive with a folder must match some mount point of the host table.
    bool mounted = std::any_of(mounts.begin(), mounts.end(),
                               [&](const HostMount& m) { return m.mount_point == d.mount_point; });
    EXPECT_TRUE(mounted) << d.letter << " " << d.mount_point;
    EXPECT_NE(d.type, static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << d.letter;
  }
  // Every whole block-device file system has a letter while letters last.
  if (drives.size() < 24) {
    for (const HostMount& m : mounts) {
      // Major 0 covers devices with no block device behind them and 7 is the loop driver. A root
      // of "/" excludes bind mounts of subfolders.
      bool block = !m.device.starts_with("0:") && !m.device.starts_with("7:");
      if (block && m.root == "/") {
        EXPECT_NE(drive_at(m.mount_point), nullptr) << m.mount_point;
      }
    }
  }
  // Kernel pseudo file systems never take a letter, whatever the count.
  for (const HostMount& m : mounts) {
    if (m.fs_type == "proc" || m.fs_type == "sysfs" || m.fs_type == "cgroup" ||
        m.fs_type == "cgroup2" || m.fs_type == "devpts" || m.fs_type == "devtmpfs") {
      EXPECT_EQ(drive_at(m.mount_point), nullptr) << m.mount_point;
    }
  }
}

TEST(HostDrives, VolumeOfCMatchesStatvfs) {
  ScopedMachine machine{std::make_shared<LiveMachine>()};
  struct statvfs fs;
  // statvfs on "/" gives the name limit that C must report.
  ASSERT_EQ(statvfs("/", &fs), 0);
  DWORD max_component = 0;
  char file_system[256];
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, &max_component, nullptr,
                                    file_system, sizeof file_system));
  EXPECT_EQ(max_component, fs.f_namemax);
  std::string root_type;
  for (const HostMount& m : host_mounts()) {
    if (m.mount_point == "/") root_type = m.fs_type;
  }
  // The Linux name in upper case, unless Windows has a name of its own for it.
  std::string upper = root_type;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // These three are skipped because Windows names them FAT/FAT32, NTFS and exFAT rather than the
  // upper-cased Linux type.
  if (root_type != "vfat" && root_type != "ntfs3" && root_type != "exfat") {
    EXPECT_EQ(file_system, upper);
  }
}

}  // namespace
