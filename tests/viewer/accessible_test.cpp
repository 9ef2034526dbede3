// What assistive technology reads from the window, through Qt's accessibility interfaces as its
// bridge asks them (offscreen; Viewer.AccessibilityBus reads the same over AT-SPI): the window as
// a frame, every figure named by its caption and labelled by its caption label, the drive list
// and the bar named by theirs; and the keys that drive the window.
#include <QAbstractItemView>
#include <QAccessible>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

using Accessible = ViewerTest;

QAccessibleInterface* accessible(QObject* object) {
  QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
  EXPECT_NE(found, nullptr) << object->objectName().toStdString();
  return found;
}

std::string name_of(QObject* object) {
  return accessible(object)->text(QAccessible::Name).toStdString();
}

TEST_F(Accessible, WindowIsAFrameNamedByItsCaption) {
  QAccessibleInterface* window = accessible(&this->window());
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Vizudu Zavirarudad UZI!!   WOW!!"));
}

TEST_F(Accessible, EveryFigureReadsWithItsCaption) {
  ASSERT_TRUE(window().form_load());
  struct Named {
    const char* label;
    const char* caption_label;
    const char* name;
  };
  // The fixture's figures as Load shows them (handlers_test), each after its caption.
  const Named figures[] = {
      {"ComputerName", "Label7", "Your Computer Name: PENTIUM133"},
      {"OSMajorVersion", "Label8", "Operating System Version, major: 4"},
      {"OSMinorVersion", "Label8", "Operating System Version, minor: 0"},
      {"Platform", "Label2", "Operating System: Windows 95"},
      {"ProcessorType", "Label3", "Processor: Pentium"},
      {"ProcessorUsage2", "Label5", "Processor Utilization: Unavailable"},
      {"Disk", "Label6", "Drive For Current Information: C:"},
      {"DiskFreeSpace", "Label14", "Free Space On This Drive: 285"},
      {"DiskSpace", "Label15", "Total Disk Space On This Drive: 767"},
      {"DiskType", "Label16", "This Disk Drive Is: Fixed"},
      {"VolumeCompressed", "Label17",
       "Is This A Compressed Disk Volume? NO, This Volume Is Not Compressed"},
      {"VolumeName", "Label18", "Volume Name: SYSTEM"},
      {"VolumeSerialNumber", "Label19", "Volume Serial Number Is: -2147483648"},
      {"FreePhysicalMemory", "Label9", "Available Memory: 6"},
      {"FreeVirtualMemory", "Label10", "Virtual Memory: 2861"},
      {"PageSize", "Label11", "Windows Page Size: 4096"},
      {"PhysicalMemory", "Label12", "Total Memory: 16"},
      {"SwapMemory", "Label13", "Swap Memory: 4095"},
      {"SwapSize", "Label20", "Swap File Size: 24"},
      {"SwapUsed", "Label21", "Swap Memory Used: 4"},
  };
  for (const Named& f : figures) {
    QAccessibleInterface* figure = accessible(label(f.label));
    EXPECT_EQ(figure->role(), QAccessible::StaticText) << f.label;
    EXPECT_EQ(figure->text(QAccessible::Name).toStdString(), f.name) << f.label;
    const auto labelled_by = figure->relations(QAccessible::Label);
    ASSERT_EQ(labelled_by.size(), 1) << f.label;
    EXPECT_EQ(labelled_by[0].first->object(), label(f.caption_label)) << f.label;
  }
  // A tick's figure is read with the caption too, and the captions read as they are.
  window().timer1_timer();
  EXPECT_EQ(name_of(label("ProcessorUsage2")), "Processor Utilization: 23");
  EXPECT_EQ(name_of(label("Label9")), "Available Memory");
  EXPECT_EQ(name_of(label("Label1")), "Drives On Your Computer:");
}

TEST_F(Accessible, DriveListBarAndButtonNamedByTheirCaptions) {
  ASSERT_TRUE(window().form_load());
  EXPECT_EQ(name_of(drive_list()), "Drives On Your Computer");
  const QString current = accessible(drive_list())->text(QAccessible::Value);
  EXPECT_EQ(current, drive_list()->currentText());
  EXPECT_TRUE(current.startsWith(QStringLiteral("c:"))) << current.toStdString();
  EXPECT_EQ(name_of(drive_list()->view()), "Drives On Your Computer");
  EXPECT_EQ(name_of(bar()), "Processor Utilization");
  EXPECT_EQ(name_of(window().findChild<QPushButton*>(QStringLiteral("Command1"))), "Exit Probix");
}

void press(QWidget* widget, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &down);
  QCoreApplication::sendEvent(widget, &up);
}

// The arrow keys move the drive list's entry, and the drive change follows as after a click.
TEST_F(Accessible, ArrowKeysChangeTheDrive) {
  ASSERT_TRUE(window().form_load());
  const size_t from = control().calls.size();
  press(drive_list(), Qt::Key_Down);
  EXPECT_EQ(drive_list()->currentText(), QStringLiteral("d:"));
  ASSERT_GT(control().calls.size(), from);
  EXPECT_EQ(control().calls[from].dispid, 25);  // the put of Disk opens the drive change
  EXPECT_EQ(control().calls[from].text, "d:");
  EXPECT_EQ(caption("DiskSpace"), QStringLiteral("0"));  // no medium in drive D
  press(drive_list(), Qt::Key_Up);
  EXPECT_EQ(caption("DiskSpace"), QStringLiteral("767"));
}

TEST_F(Accessible, EnterReturnOrSpaceOnTheExitButtonEndTheProgram) {
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    open();
    ASSERT_TRUE(window().form_load());
    window().show();
    auto* exit_button = window().findChild<QPushButton*>(QStringLiteral("Command1"));
    QTimer::singleShot(0, &window(), [&] { press(exit_button, key); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    EXPECT_EQ(QApplication::exec(), 0) << key;
    EXPECT_EQ(window().probix1(), nullptr) << key;
  }
}

}  // namespace
}  // namespace probix::viewer::testing
