/*
 * Loads the drives section of a machine file into Drive records and answers lookups by letter over
 * them, in the order the file lists them. load must run before the lookups; each drive is checked
 * against those already loaded. The current drive is the only state that changes after loading.
 * make_current and current guard it with a mutex, and make_current also moves the process's
 * working directory to the drive's mount folder.
 */
#include "machine/drives/simulated_drives.h"

#include <unistd.h>

#include <utility>

namespace probix {

namespace {

UINT parse_drive_type(const JsonField& field) {
  // Accepts either a raw unsigned number, passed through unchecked, or one of the names below.
  if (field.value().is_number_unsigned()) return field.as_u32();
  static const std::pair<const char*, UINT> kNames[] = {
      {"unknown", DRIVE_UNKNOWN},     {"no_root_dir", DRIVE_NO_ROOT_DIR},
      {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
      {"remote", DRIVE_REMOTE},       {"cdrom", DRIVE_CDROM},
      {"ramdisk", DRIVE_RAMDISK}};
  std::string name = field.as_text();
  for (const auto& [text, type] : kNames) {
    if (name == text) return type;
  }
  field.fail(
      "expected a drive type: a number or one of unknown, no_root_dir, removable, fixed, "
      "remote, cdrom, ramdisk");
}

DiskSpace load_space(const JsonField& s) {
  // The object is restricted to these four keys.
  s.allow_only({"sectors_per_cluster", "bytes_per_sector", "free_clusters", "total_clusters"});
  DiskSpace space;
  space.sectors_per_cluster = s.u32("sectors_per_cluster");
  space.bytes_per_sector = s.u32("bytes_per_sector");
  space.free_clusters = s.u64("free_clusters");
  space.total_clusters = s.u64("total_clusters");
  return space;
}

VolumeInformation load_volume(const JsonField& v) {
  v.allow_only({"label", "serial", "max_component", "flags", "file_system"});
  VolumeInformation volume;
  volume.label = v.text("label");
  volume.serial = v.u32("serial");
  volume.max_component_length = v.u32("max_component");
  volume.flags = v.u32("flags");
  volume.file_system = v.text("file_system");
  return volume;
}

}  // namespace

void SimulatedDrives::load(const std::optional<JsonField>& drives,
                           const std::optional<JsonField>& current) {
  // Drives are loaded first, so the current letter can be checked against them.
  if (drives) {
    for (const JsonField& item : drives->items()) load_drive(item);
  }
  if (current) {
    std::string letter = current->as_text();
    // The current letter must be a single character naming a listed drive; whether that drive has
    // a medium is not checked here.
    if (letter.size() != 1 || !find(letter[0])) {
      current->fail("expected the letter of a drive listed under drives");
    }
    current_ = letter[0];
  } else if (!drives_.empty()) {
    // Without a current field, C: is chosen when listed, else the first listed drive. With no
    // drives, current stays 0.
    current_ = find('C') ? 'C' : drives_.front().entry.letter;
  }
}

void SimulatedDrives::load_drive(const JsonField& item) {
  item.allow_only({"letter", "type", "medium", "mount", "source", "space", "volume"});
  Drive drive;
  std::string letter = item.at("letter").as_text();
  // Only upper case is accepted here, unlike the PROBIX_DRIVES override.
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
    item.at("letter").fail("expected one upper-case letter A to Z");
  }
  // find searches only the drives loaded so far, which is what catches a letter listed twice.
  if (find(letter[0])) item.at("letter").fail("drive " + letter + " is listed twice");
  drive.entry.letter = letter[0];
  // Defaults: a fixed drive with a medium, and empty mount and source text.
  drive.entry.type = item.has("type") ? parse_drive_type(item.at("type")) : DRIVE_FIXED;
  drive.has_medium = item.boolean("medium", true);
  drive.entry.mount_point = item.text("mount");
  drive.entry.source = item.text("source");
  if (item.has("space")) drive.space = load_space(item.at("space"));
  if (item.has("volume")) drive.volume = load_volume(item.at("volume"));
  // A drive without a medium shows no label, even when its volume section gives one.
  drive.entry.label = drive.has_medium ? drive.volume.label : std::string();
  drives_.push_back(std::move(drive));
}

// A linear search; returns null when the letter is not listed.
const SimulatedDrives::Drive* SimulatedDrives::find(char letter) const {
  for (const Drive& drive : drives_) {
    if (drive.entry.letter == letter) return &drive;
  }
  return nullptr;
}

std::vector<DriveEntry> SimulatedDrives::entries() const {
  std::vector<DriveEntry> out;
  out.reserve(drives_.size());
  for (const Drive& drive : drives_) out.push_back(drive.entry);
  return out;
}

const SimulatedDrives::Drive* SimulatedDrives::with_medium(char letter) const {
  const Drive* drive = find(letter);
  return drive && drive->has_medium ? drive : nullptr;
}

UINT SimulatedDrives::type(char letter) const {
  const Drive* drive = find(letter);
  // An unlisted letter reports DRIVE_NO_ROOT_DIR.
  return drive ? drive->entry.type : DRIVE_NO_ROOT_DIR;
}

char SimulatedDrives::current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

bool SimulatedDrives::make_current(char letter) {
  const Drive* drive = with_medium(letter);
  if (!drive) return false;
  // The chdir runs before the lock is taken. If it fails, the current drive stays unchanged; a
  // drive without a mount folder becomes current without any chdir.
  if (!drive->entry.mount_point.empty() && chdir(drive->entry.mount_point.c_str()) != 0) {
    return false;
  }
  std::lock_guard lock(current_mutex_);
  current_ = letter;
  return true;
}

}  // namespace probix
