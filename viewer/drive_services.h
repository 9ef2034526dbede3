// What the window asks of the system about drives and folders: the entries of its drive list,
// the process's current drive, and the current-drive and current-directory operations.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace probix::viewer {

class DriveServices {
 public:
  virtual ~DriveServices() = default;

  // The drive list's entries, in drive order: "a:", "c: [SYSTEM]", "f: [//server/share]".
  virtual QStringList drive_entries() = 0;
  // The letter of the process's current drive, or 0 when it has none.
  virtual char current_drive() = 0;
  // Makes the drive named by the first character of `text` the current drive; false when that
  // is no drive, or the drive holds no medium.
  virtual bool change_drive(const QString& text) = 0;
  // The folder from which the program was started.
  virtual QString program_folder() = 0;
  virtual bool change_directory(const QString& folder) = 0;
};

// The drives of the platform's machine, live or simulated.
std::unique_ptr<DriveServices> platform_drive_services();

}  // namespace probix::viewer
