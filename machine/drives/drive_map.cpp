/*
 * Parses /proc/self/mountinfo text into MountEntry records and builds the drive-letter map from
 * them, reading sysfs under a given root folder for block-device details. build_drive_map works in
 * one of two ways. With an override list, each assignment gets the mount that holds its folder.
 * Otherwise floppy devices take A: and B:, the "/" mount takes C:, and other eligible mounts take
 * D: onward in mount order. The anonymous-namespace helpers split mountinfo fields and option
 * lists, and decide which mounts may take a letter and which drive type each gets. The remaining
 * functions turn a mount and udev data into the Windows-style file-system name, flags, serial and
 * label.
 */
#include "machine/drives/drive_map.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>

#include "machine/io/kernel_file.h"
#include "machine/drives/mount_point.h"
#include "probix/ascii.h"

namespace probix {

namespace {

// Takes the next space-separated field off the front of `line` and leaves `line` starting at the
// space after it. For example, "  a b" gives "a" and leaves " b". Once only spaces remain, it
// returns empty and empties `line`, which is how callers detect the end.
std::string_view next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  // With no space after the field, the whole rest is consumed, so the next call returns empty.
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

// The kernel writes space, tab, newline and backslash in mountinfo as \040, \011, \012, \134.
std::string unescape_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The three digits after the backslash must all exist and be octal; any other backslash is
    // copied as it stands. For example, "\040" gives 0*64 + 4*8 + 0 = 32.
    if (text[i] == '\\' && i + 3 < text.size()) {
      auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
        out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// An option matches when it equals `name` or starts with "name=". With "rw,compress=zstd",
// "compress" matches, but "compress-force" does not match the name "compress", because the
// character after the prefix must be '='.
bool has_option(std::string_view options, std::string_view name) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    std::string_view option = options.substr(0, comma);
    if (option == name ||
        (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// Returns the text after the first "name="; a bare option without "=" and a missing option both
// give an empty string.
std::string option_value(std::string_view options, std::string_view name) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    std::string_view option = options.substr(0, comma);
    if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
      return std::string(option.substr(name.size() + 1));
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return {};
}

bool is_ram_file_system(std::string_view fs_type) {
  return fs_type == "tmpfs" || fs_type == "ramfs";
}

// File systems that live on a block device even where mountinfo shows an anonymous device
// number (btrfs subvolumes, ZFS datasets) or the device only as the source (fuseblk).
bool is_block_file_system(const MountEntry& mount) {
  // A nonzero major is a real device number; the type list covers file systems that show major 0.
  if (mount.major != 0) return true;
  return mount.fs_type == "btrfs" || mount.fs_type == "zfs" || mount.fs_type == "fuseblk" ||
         mount.fs_type == "bcachefs";
}

// A mount that shows the whole file system, not a folder of it bound elsewhere. A btrfs
// subvolume mounted by name shows the subvolume as its root.
bool shows_whole_file_system(const MountEntry& mount) {
  if (mount.root == "/") return true;
  // For example, root "/@home" with super option "subvol=/@home" counts as whole, while a folder
  // inside that subvolume does not.
  return mount.fs_type == "btrfs" && option_value(mount.super_options, "subvol") == mount.root;
}

// Whether a mount is of a kind that takes a drive letter from D: on: a network file system, or
// a whole block-device file system that is neither a software image nor a floppy.
bool may_take_letter(const MountEntry& mount) {
  // Network mounts qualify before any device or root check, whatever their device number.
  if (is_network_file_system(mount.fs_type)) return true;
  if (!is_block_file_system(mount) || !shows_whole_file_system(mount)) return false;
  // Software images (snaps, live-system layers) are loop-mounted squashfs: not drives.
  if (mount.major == 7 && mount.fs_type == "squashfs") return false;
  // Floppy mounts are left out here because build_drive_map gives floppy devices A: and B: on
  // their own.
  return mount.major != 2;  // a floppy: its drive is A: or B:
}

// Order decides ties: a RAM or network file system wins over device facts, and an iso9660 or udf
// mount is a CD-ROM even when the device is not known to be optical.
UINT drive_type_of(const MountEntry& mount, const BlockDevice& device) {
  if (is_ram_file_system(mount.fs_type)) return DRIVE_RAMDISK;
  if (is_network_file_system(mount.fs_type)) return DRIVE_REMOTE;
  if (device.optical || mount.fs_type == "iso9660" || mount.fs_type == "udf") return DRIVE_CDROM;
  if (device.floppy || device.removable) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

// Only block file systems read sysfs. Others keep a default BlockDevice with every flag false, so
// they end up fixed unless their file-system type says RAM, network or CD.
LiveDrive make_drive(char letter, const std::filesystem::path& root, const MountEntry& mount,
                     std::string mount_point) {
  LiveDrive drive;
  assert(letter >= 'A' && letter <= 'Z');
  drive.entry.letter = letter;
  drive.entry.mount_point = std::move(mount_point);
  drive.mount = mount;
  BlockDevice device;
  if (is_block_file_system(mount)) {
    device = read_block_device(root, mount.major, mount.minor);
  }
  drive.entry.type = drive_type_of(mount, device);
  // Only remote drives keep the mount source, such as "//server/share".
  if (drive.entry.type == DRIVE_REMOTE) drive.entry.source = mount.source;
  return drive;
}

}  // namespace

// Takes the first six fields: mount id, parent id, major:minor, root, mount point and mount
// options. Lines with fewer fields, a device number that does not parse, no "-" separator or no
// file-system type are skipped. An unparsable id is ignored by from_chars and leaves the id at 0.
std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  for (std::string_view line : Lines(text)) {
    std::string_view fields[6];
    for (std::string_view& field : fields) field = next_field(line);
    if (fields[5].empty()) continue;
    MountEntry mount;
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), mount.id);
    std::string_view device = fields[2];
    size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    auto [p1, e1] = std::from_chars(device.data(), device.data() + colon, mount.major);
    auto [p2, e2] =
        std::from_chars(device.data() + colon + 1, device.data() + device.size(), mount.minor);
    if (e1 != std::errc() || e2 != std::errc()) continue;
    mount.root = unescape_octal(fields[3]);
    mount.mount_point = unescape_octal(fields[4]);
    mount.mount_options = std::string(fields[5]);
    // Optional fields ("shared:1", "master:2") run up to a lone "-".
    std::string_view field;
    do {
      field = next_field(line);
    } while (!field.empty() && field != "-");
    if (field != "-") continue;
    mount.fs_type = unescape_octal(next_field(line));
    mount.source = unescape_octal(next_field(line));
    mount.super_options = std::string(next_field(line));
    // Source and super options may be empty, but a mount without a type is dropped.
    if (mount.fs_type.empty()) continue;
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// Items are separated by ';' and trimmed. For example, "d:=/home ; C:=/" gives {C, "/"} then {D,
// "/home"} after the sort. A length of at least 4 needs a letter, ':', '=' and one folder
// character.
std::vector<DriveAssignment> parse_drive_override(std::string_view text) {
  std::vector<DriveAssignment> out;
  while (!text.empty()) {
    size_t semicolon = text.find(';');
    std::string_view item = trimmed(text.substr(0, semicolon), kBlanks);
    text.remove_prefix(semicolon == std::string_view::npos ? text.size() : semicolon + 1);
    if (item.size() < 4 || item[1] != ':' || item[2] != '=') continue;
    char letter = item[0];
    // The letter is upper-cased before the range check, so lower case is accepted and non-letters
    // fall out of the range.
    letter = ascii_upper(letter);
    if (letter < 'A' || letter > 'Z') continue;
    std::string_view folder = trimmed(item.substr(3), kBlanks);
    if (folder.empty() || folder.front() != '/') continue;
    // A linear scan over the letters kept so far; the first assignment of a letter wins.
    bool taken = std::any_of(out.begin(), out.end(),
                             [&](const DriveAssignment& a) { return a.letter == letter; });
    if (!taken) out.push_back({letter, std::string(folder)});
  }
  std::sort(out.begin(), out.end(),
            [](const DriveAssignment& a, const DriveAssignment& b) { return a.letter < b.letter; });
  return out;
}

// Documentation/admin-guide/devices.txt: block major 2 is the floppy, 11 the SCSI CD-ROM (sr).
BlockDevice read_block_device(const std::filesystem::path& root, unsigned major, unsigned minor) {
  BlockDevice device;
  // The major number alone sets floppy and optical first, so these flags hold even when the sysfs
  // lookup below fails and the name stays empty.
  device.floppy = major == 2;
  device.optical = major == 11;
  std::error_code ec;
  // For example, root/sys/dev/block/8:17 is resolved by canonical to the device's own sysfs
  // folder.
  std::filesystem::path link =
      root / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
  std::filesystem::path node = std::filesystem::canonical(link, ec);
  if (ec) return device;
  // A partition's own folder sits inside its disk's folder, which holds "removable".
  std::filesystem::path disk =
      std::filesystem::exists(node / "partition", ec) ? node.parent_path() : node;
  device.name = disk.filename().string();
  device.removable = read_file(disk / "removable").starts_with("1");
  // Kernel names add to the flags the major number already set; they never clear them.
  device.floppy = device.floppy || device.name.starts_with("fd");
  device.optical = device.optical || device.name.starts_with("sr");
  return device;
}

bool is_network_file_system(std::string_view fs_type) {
  static constexpr std::string_view kNetwork[] = {
      "nfs",        "nfs4",           "cifs",      "smb3",        "smbfs",         "ncpfs",
      "afs",        "ceph",           "coda",      "davfs",       "glusterfs",     "lustre",
      "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone", "fuse.curlftpfs"};
  // Exact matches only, so only the fuse types listed here count as network file systems.
  return std::find(std::begin(kNetwork), std::end(kNetwork), fs_type) != std::end(kNetwork);
}

// Keeps the longest mount point that holds `folder`; with ">=" a later mount of equal length
// replaces an earlier one. For example, "/", "/home", "/home" gives the second "/home". Returns
// null when no mount point holds the folder.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view folder) {
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : mounts) {
    std::string_view point = mount.mount_point;
    if (mount_point_holds(point, folder) && (!best || point.size() >= best->mount_point.size()))
      best = &mount;
  }
  return best;
}

std::vector<LiveDrive> build_drive_map(
    const std::filesystem::path& root, const std::vector<MountEntry>& mounts,
    const std::optional<std::vector<DriveAssignment>>& override) {
  std::vector<LiveDrive> drives;
  // An override replaces the whole automatic map. No floppies and no automatic C: are added, and
  // drives appear in the override's order. The drive's mount point is the assigned folder, not the
  // mount's. A folder with no holding mount gets an empty MountEntry, which make_drive types as
  // fixed.
  if (override) {
    for (const DriveAssignment& assignment : *override) {
      const MountEntry* mount = mount_holding(mounts, assignment.folder);
      drives.push_back(
          make_drive(assignment.letter, root, mount ? *mount : MountEntry{}, assignment.folder));
    }
    return drives;
  }

  // Floppy drives take A: and B: whether or not a disk is in them.
  std::vector<std::string> floppies;
  std::error_code ec;
  // On an error the iterator is the end, so no floppies are found and A: and B: stay unassigned.
  for (const auto& item : std::filesystem::directory_iterator(root / "sys/block", ec)) {
    std::string name = item.path().filename().string();
    if (name.starts_with("fd")) floppies.push_back(name);
  }
  // Names are sorted, and the first two take A: and B:.
  std::sort(floppies.begin(), floppies.end());
  for (size_t i = 0; i < floppies.size() && i < 2; ++i) {
    LiveDrive drive;
    drive.entry.letter = static_cast<char>('A' + i);
    drive.entry.type = DRIVE_REMOVABLE;
    // The sysfs "dev" file holds "major:minor", for example "2:0".
    std::string dev = read_file(root / "sys/block" / floppies[i] / "dev");
    unsigned major = 0, minor = 0;
    if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) == 2) {
      for (const MountEntry& mount : mounts) {
        // The last whole-file-system mount of that device number is kept. With none, the floppy
        // still gets its letter, with an empty mount point and mount, like a drive without a disk.
        if (mount.major == major && mount.minor == minor && shows_whole_file_system(mount)) {
          drive.entry.mount_point = mount.mount_point;
          drive.mount = mount;
        }
      }
    }
    drives.push_back(std::move(drive));
  }

  // The mounts that may take a letter, in mount order, the cheap type filter first; then, in one
  // pass over the table, whether a later mount on the same folder puts each out of reach. Mount
  // tables run to tens of thousands of entries on container hosts.
  std::vector<size_t> candidates;
  for (size_t i = 0; i < mounts.size(); ++i) {
    // "/" is a candidate even when may_take_letter rejects it, for example an overlay root,
    // because C: always stands for it.
    if (mounts[i].mount_point == "/" || may_take_letter(mounts[i])) candidates.push_back(i);
  }
  std::unordered_map<std::string_view, size_t> last_on_folder;
  // The keys view the strings inside `mounts`, which must outlive the map. Each candidate folder
  // is entered once; the value is overwritten below.
  for (size_t i : candidates) last_on_folder.emplace(mounts[i].mount_point, i);
  for (size_t i = 0; i < mounts.size(); ++i) {
    auto it = last_on_folder.find(mounts[i].mount_point);
    // Every mount on a candidate folder, candidate or not, moves the entry to its own index, so
    // the entry ends at the last mount on that folder. For example, an ext4 mount at index 3 and a
    // tmpfs at index 9 on "/mnt" leave 9, and index 3 is hidden.
    if (it != last_on_folder.end()) it->second = i;
  }
  auto visible = [&](size_t index) {
    // find always succeeds here, because it is only called with candidate indices, whose folders
    // were all entered.
    return last_on_folder.find(mounts[index].mount_point)->second == index;
  };

  // The key identifies one view of a file system by device number, type, source and root, so the
  // same view mounted at several folders takes only one letter.
  auto key_of = [](const MountEntry& m) {
    return std::to_string(m.major) + ":" + std::to_string(m.minor) + " " + m.fs_type + " " +
           m.source + " " + m.root;
  };
  std::set<std::string> seen;
  for (size_t i : candidates) {
    // Only one index can be the last on "/", so at most one C: is added here. Its key is marked
    // seen so that other mounts of the same root view do not also take a letter from D: on.
    if (mounts[i].mount_point == "/" && visible(i)) {
      drives.push_back(make_drive('C', root, mounts[i], "/"));
      seen.insert(key_of(mounts[i]));
    }
  }
  // When "/" is hidden or missing, C: still exists, with an empty mount.
  if (std::none_of(drives.begin(), drives.end(),
                   [](const LiveDrive& d) { return d.entry.letter == 'C'; })) {
    drives.push_back(make_drive('C', root, MountEntry{}, "/"));
  }

  char next = 'D';
  for (size_t i : candidates) {
    // Letters stop at Z; any later candidates get no drive.
    if (next > 'Z') break;
    const MountEntry& mount = mounts[i];
    if (mount.mount_point == "/" || !visible(i)) continue;
    // insert fails for a key already seen, so a duplicate view is skipped and does not use up a
    // letter.
    if (!seen.insert(key_of(mount)).second) continue;
    drives.push_back(make_drive(next++, root, mount, mount.mount_point));
  }
  std::sort(drives.begin(), drives.end(),
            [](const LiveDrive& a, const LiveDrive& b) { return a.entry.letter < b.entry.letter; });
  return drives;
}

std::string windows_file_system_name(const MountEntry& mount, std::string_view version) {
  std::string_view type = mount.fs_type;
  if (type == "vfat" || type == "msdos" || type == "fat") {
    // libblkid's version tells FAT32 from the older FATs, which the kernel mounts under the same
    // type names.
    return version == "FAT32" ? "FAT32" : "FAT";
  }
  if (type == "exfat") return "exFAT";
  if (type == "ntfs" || type == "ntfs3" || type == "ntfs-3g") return "NTFS";
  if (type == "iso9660") return "CDFS";
  if (type == "udf") return "UDF";
  // Any other type is upper-cased, with a "fuse." prefix dropped first; for example, "fuse.sshfs"
  // gives "SSHFS".
  if (type.starts_with("fuse.")) type.remove_prefix(5);
  return upper(type);
}

DWORD file_system_flags(const MountEntry& mount) {
  const std::string& type = mount.fs_type;
  constexpr DWORD kPosix = FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK;
  // Types not named below, such as tmpfs, keep this POSIX set.
  DWORD flags = kPosix;
  if (type == "ext2" || type == "ext3" || type == "ext4" || type == "xfs" || type == "jfs" ||
      type == "reiserfs" || type == "f2fs" || type == "zfs" || type == "bcachefs" ||
      type == "nilfs2") {
    flags = kPosix | FS_PERSISTENT_ACLS;
    if (type == "f2fs" && has_option(mount.super_options, "compress_algorithm")) {
      flags |= FS_FILE_COMPRESSION;
    }
  } else if (type == "btrfs") {
    flags = kPosix | FS_PERSISTENT_ACLS | FS_FILE_COMPRESSION;
    if (has_option(mount.super_options, "compress") ||
        has_option(mount.super_options, "compress-force")) {
      flags |= FS_VOL_IS_COMPRESSED;
    }
  } else if (type == "squashfs" || type == "cramfs") {
    flags = kPosix | FS_VOL_IS_COMPRESSED;
  } else if (type == "vfat" || type == "exfat" || type == "fat") {
    // FAT and exFAT preserve case but do not compare it, and they keep no ACLs.
    flags = FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK;
  } else if (type == "msdos") {
    flags = 0;
  } else if (type == "ntfs" || type == "ntfs3" || type == "ntfs-3g") {
    flags = kPosix | FS_PERSISTENT_ACLS | FS_FILE_COMPRESSION;
  } else if (type == "iso9660") {
    flags = FS_CASE_SENSITIVE | FS_CASE_IS_PRESERVED;
  } else if (type == "cifs" || type == "smb3" || type == "smbfs") {
    flags = FS_CASE_IS_PRESERVED | FS_UNICODE_STORED_ON_DISK;
  } else if (type == "nfs4") {
    flags = kPosix | FS_PERSISTENT_ACLS;
  }
  // Read-only comes from either the per-mount or the superblock options, and is forced for
  // file-system types that the kernel only mounts read-only.
  if (has_option(mount.mount_options, "ro") || has_option(mount.super_options, "ro") ||
      type == "iso9660" || type == "squashfs" || type == "cramfs") {
    flags |= FILE_READ_ONLY_VOLUME;
  }
  return flags;
}

// Dashes are dropped, and any other non-hex character, or fewer than 8 digits, gives 0. For
// example, "1234-ABCD" gives 0x1234ABCD. A 16-digit NTFS id takes its last 8 digits, so
// "0123456789ABCDEF" gives 0x89ABCDEF. Any other UUID takes its first 8 digits.
DWORD volume_serial_from_uuid(std::string_view fs_type, std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    if (hex_digit_value(c) < 0) return 0;
    digits.push_back(c);
  }
  if (digits.size() < 8) return 0;
  // NTFS keeps a 64-bit serial; Windows shows its low 32 bits.
  bool ntfs = fs_type == "ntfs" || fs_type == "ntfs3" || fs_type == "ntfs-3g";
  std::string_view part = ntfs && digits.size() == 16 ? std::string_view(digits).substr(8)
                                                      : std::string_view(digits).substr(0, 8);
  return parse_hex<DWORD>(part).value_or(0);
}

// systemd's udev database: one property a line, "E:KEY=VALUE"; ID_FS_LABEL_ENC keeps the label
// with unsafe bytes as \xHH, where ID_FS_LABEL has them replaced.
UdevVolume parse_udev_record(std::string_view text) {
  UdevVolume volume;
  std::string plain_label;
  bool encoded = false;
  for (std::string_view line : Lines(text)) {
    std::string_view key, value;
    if (!udev_property(line, key, value)) continue;
    if (key == "ID_FS_LABEL_ENC") {
      encoded = true;
      // Clearing first means a repeated encoded property replaces the label rather than appending
      // to it.
      volume.label.clear();
      for (size_t i = 0; i < value.size(); ++i) {
        std::optional<unsigned> byte;
        // A "\x" must be followed by two characters that parse as hex; otherwise the backslash is
        // copied as it stands. For example, "My\x20Disk" gives "My Disk".
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
          byte = parse_hex(value.substr(i + 2, 2));
        }
        if (byte) {
          volume.label.push_back(static_cast<char>(*byte));
          i += 3;
        } else {
          volume.label.push_back(value[i]);
        }
      }
    } else if (key == "ID_FS_LABEL") {
      plain_label = value;
    } else if (key == "ID_FS_UUID") {
      volume.uuid = value;
    } else if (key == "ID_FS_TYPE") {
      volume.type = value;
    } else if (key == "ID_FS_VERSION") {
      volume.version = value;
    }
  }
  // The replaced-byte label is used only when no encoded label appeared, whatever the order of the
  // lines.
  if (!encoded) volume.label = plain_label;
  return volume;
}

}  // namespace probix
