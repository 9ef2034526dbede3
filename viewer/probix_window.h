// The window `Probix`: the labels, drive list, progress bar, picture and exit button of its
// design, the control instance Probix1, and the four handlers that fill them: Load, the timer
// tick, the drive change and the exit button.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

#include "control_caller.h"
#include "drive_services.h"
#include "form_label.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace probix::viewer {

class ProbixWindow : public QWidget {
  Q_OBJECT

 public:
  // Creates the window and its controls around `probix1`, which it holds until it is unloaded.
  // Timer1 starts with the window; its ticks arrive once an event loop runs.
  ProbixWindow(IDispatch* probix1, DriveServices& drives, QWidget* parent = nullptr);
  ~ProbixWindow() override;

  // Told of a get or put that failed where the window has no way to go on (Load, a tick, the
  // drive change's put). The window stops its timer first; what follows is the caller's.
  void on_failure(std::function<void(const CallFailure&)> handler);

  // The four handlers, as the forms runtime calls them. form_load() runs once, before the window
  // is first shown, and returns false when one of its steps failed.
  bool form_load();
  void timer1_timer();
  void drive1_change();
  void command1_click();

  // The control instance while the window is loaded; null once it is unloaded.
  IDispatch* probix1() const { return Probix1.control(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  FormLabel* value_label(const char* name) const;  // any of the labels, by name
  void unload();
  void report(const CallFailure& failure);

  // The steps the handlers are made of. Each returns false when its get or put failed.
  bool show_text(const Member& member, FormLabel* label);
  bool show_decimal(const Member& member, FormLabel* label);
  bool show_usage_bar();
  bool show_compressed(bool tolerant);
  bool put_drive();

  DriveServices& drives_;
  std::function<void(const CallFailure&)> failure_handler_;
  QPixmap background_;

  ControlCaller Probix1;
  QTimer* Timer1 = nullptr;
  QComboBox* Drive1 = nullptr;
  QProgressBar* ProcessorUsage = nullptr;
  QPushButton* Command1 = nullptr;
  QLabel* Image1 = nullptr;

  FormLabel* ComputerName = nullptr;
  FormLabel* OSMajorVersion = nullptr;
  FormLabel* OSMinorVersion = nullptr;
  FormLabel* Platform = nullptr;
  FormLabel* ProcessorType = nullptr;
  FormLabel* ProcessorUsage2 = nullptr;
  FormLabel* Disk = nullptr;
  FormLabel* DiskFreeSpace = nullptr;
  FormLabel* DiskSpace = nullptr;
  FormLabel* DiskType = nullptr;
  FormLabel* VolumeCompressed = nullptr;
  FormLabel* VolumeName = nullptr;
  FormLabel* VolumeSerialNumber = nullptr;
  FormLabel* FreePhysicalMemory = nullptr;
  FormLabel* FreeVirtualMemory = nullptr;
  FormLabel* PageSize = nullptr;
  FormLabel* PhysicalMemory = nullptr;
  FormLabel* SwapMemory = nullptr;
  FormLabel* SwapSize = nullptr;
  FormLabel* SwapUsed = nullptr;
};

// The part of a drive list entry that names the drive: "c:" of "c: [SYSTEM]". An entry that does
// not start with a letter and a colon is returned whole.
QString drive_of_entry(const QString& entry);

}  // namespace probix::viewer
