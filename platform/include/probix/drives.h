// The drives as a desktop program sees them: the drive list, the current drive, the program's own
// folder and the current directory. They follow the machine of the process, live or simulated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace probix {

// One entry of a drive list: the drive's letter ('A' to 'Z') and the text the list shows, the
// lower-case letter and a colon, then the volume label in square brackets where there is one, or
// for a network drive its source ("c: [SYSTEM]", "a:", "h: [\\fileserver\public]",
// "g: [nas:/export/media]").
struct DriveListEntry {
  char letter = 0;
  std::string text;
};

// Every drive of the drive map, in letter order.
PROBIX_API std::vector<DriveListEntry> drive_list();

// The process's current drive, 'A' to 'Z'; 0 when the current directory is on no drive.
PROBIX_API char current_drive();

// Makes the drive named by the first character of `drive` ("d", "d:", "D: [DATA]") the current
// drive, with its root folder as the current directory. False, and nothing changes, for a text
// that does not start with a letter, a drive without a mapping or a drive without a medium.
PROBIX_API bool set_current_drive(std::string_view drive);

// The folder of the running program, as a drive path ("C:\usr\lib\probix") when a drive holds
// it, otherwise as its Linux path (which starts with "/" and so names no drive).
PROBIX_API std::string program_folder();

// Makes `folder` the current directory: a drive path ("C:\usr\lib") or a Linux path.
PROBIX_API bool set_current_directory(std::string_view folder);

}  // namespace probix
