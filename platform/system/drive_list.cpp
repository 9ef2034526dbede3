// The drive list, the current drive and the current directory, for desktop programs.
#include "probix/drives.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "machine/machine.h"
#include "machine/drives/mount_point.h"
#include "probix/ascii.h"

namespace probix {

namespace {

char upper_letter(char c) {
  c = ascii_upper(c);
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// An SMB source "//server/share" is shown as Windows writes it, "\\server\share".
std::string shown_source(const std::string& source) {
  if (!source.starts_with("//")) return source;
  std::string text = source;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string without_trailing_slash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// "C:\a\b" as a Linux folder, through the drive's mount point; empty when it names no drive
// with a folder behind it. The path is taken from the drive's root, its "." and ".." resolved by
// name, and ".." at the root stays there as on Windows: "D:\..\.." is D's root, never the folder
// that holds its mount point.
std::string linux_folder(std::string_view drive_path) {
  char letter = upper_letter(drive_path.empty() ? 0 : drive_path[0]);
  if (!letter || drive_path.size() < 2 || drive_path[1] != ':') return {};
  for (const DriveEntry& drive : current_machine().drives()) {
    if (drive.letter != letter || drive.mount_point.empty()) continue;
    std::vector<std::string_view> parts;
    std::string_view rest = drive_path.substr(2);
    while (!rest.empty()) {
      size_t end = rest.find_first_of("\\/");
      std::string_view part = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
    std::string folder = without_trailing_slash(drive.mount_point);
    for (std::string_view part : parts) {
      if (folder.back() != '/') folder.push_back('/');
      folder += part;
    }
    return folder;
  }
  return {};
}

}  // namespace

std::vector<DriveListEntry> drive_list() {
  std::vector<DriveListEntry> list;
  for (const DriveEntry& drive : current_machine().drives()) {
    DriveListEntry entry;
    entry.letter = drive.letter;
    entry.text = {static_cast<char>(drive.letter - 'A' + 'a'), ':'};
    std::string shown = drive.type == DRIVE_REMOTE && !drive.source.empty()
                            ? shown_source(drive.source)
                            : drive.label;
    if (!shown.empty()) entry.text += " [" + shown + "]";
    list.push_back(std::move(entry));
  }
  return list;
}

char current_drive() {
  return current_machine().current_drive();
}

bool set_current_drive(std::string_view drive) {
  char letter = upper_letter(drive.empty() ? 0 : drive[0]);
  return letter && current_machine().set_current_drive(letter);
}

std::string program_folder() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string folder = program.parent_path().string();
  const DriveEntry* best = nullptr;
  std::string best_point;
  std::vector<DriveEntry> drives = current_machine().drives();
  for (const DriveEntry& drive : drives) {
    if (drive.mount_point.empty()) continue;
    std::string point = without_trailing_slash(drive.mount_point);
    if (mount_point_holds(point, folder) && (!best || point.size() > best_point.size())) {
      best = &drive;
      best_point = point;
    }
  }
  if (!best) return folder;
  std::string rest = folder.substr(best_point == "/" ? 0 : best_point.size());
  std::string path = {best->letter, ':'};
  for (char c : rest) path.push_back(c == '/' ? '\\' : c);
  if (path.size() == 2) path.push_back('\\');
  return path;
}

bool set_current_directory(std::string_view folder) {
  if (folder.empty()) return false;
  std::string target = folder.front() == '/' ? std::string(folder) : linux_folder(folder);
  return !target.empty() && chdir(target.c_str()) == 0;
}

}  // namespace probix
