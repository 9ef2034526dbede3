/*
 * Gives the window the platform's drive and folder operations by forwarding each DriveServices
 * call to the probix drive functions, converting between QString and std::string.
 */
#include "drive_services.h"

#include "probix/drives.h"

namespace probix::viewer {

namespace {

class PlatformDriveServices : public DriveServices {
 public:
  QStringList drive_entries() override {
    QStringList entries;
    // Only each entry's text is kept, in the order drive_list gives.
    for (const DriveListEntry& entry : drive_list()) entries << QString::fromStdString(entry.text);
    return entries;
  }
  char current_drive() override { return probix::current_drive(); }
  bool change_drive(const QString& text) override { return set_current_drive(text.toStdString()); }
  QString program_folder() override { return QString::fromStdString(probix::program_folder()); }
  bool change_directory(const QString& folder) override {
    return set_current_directory(folder.toStdString());
  }
};

}  // namespace

std::unique_ptr<DriveServices> platform_drive_services() {
  return std::make_unique<PlatformDriveServices>();
}

}  // namespace probix::viewer
