// The program as a user starts it, on this machine and a real display (Xvfb, started by the
// ctest entry Viewer.ScreenshotUnderXvfb): its window's screenshot is kept as
// build/artifacts/probix.png, and the pixels on screen show the background picture and the
// labels' colours.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "built_module.h"
#include "control_caller.h"
#include "form_design.h"
#include "probix1_members.h"
#include "program_support.h"
#include "test_support.h"
#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

// Pixels of `rect` within `tolerance` of `colour` in every channel.
int count_near(const QImage& image, const QRect& rect, QRgb colour, int tolerance) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) <= tolerance &&
          std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
          std::abs(qBlue(p) - qBlue(colour)) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

QRect label_rect(const char* name) {
  for (const LabelDesign& d : label_designs()) {
    if (std::string_view(d.name) == name) return twips_rect(d.left, d.top, d.width, d.height);
  }
  return {};
}

TEST(Screenshot, LiveWindowOnXvfb) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X display; ctest runs this under xvfb-run as "
                    "Viewer.ScreenshotUnderXvfb";
  }
  const std::string registry = (probix::testing::temp_dir() / "screenshot.db").string();
  ASSERT_EQ(probix::testing::register_module(probix::testing::module_path(),
                                             {"PROBIX_REGISTRY=" + registry}),
            0);

  QProcess probix;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PROBIX_REGISTRY"), QString::fromStdString(registry));
  probix.setProcessEnvironment(env);
  probix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probix.start(QString::fromStdString(program_path().string()), {});
  ASSERT_TRUE(probix.waitForStarted());

  // The window opens at 57, 111 (no window manager runs on Xvfb, so nothing moves it). Wait until
  // it shows its background and its labels.
  const QImage picture(QString::fromLatin1(PROBIX_VIEWER_ASSETS "/background.bmp"));
  const QRect caption = label_rect("Label7").adjusted(1, 1, -1, -1);
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage shot;
  bool shown = false;
  for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && !shown;) {
    QThread::msleep(100);
    ASSERT_EQ(probix.state(), QProcess::Running) << "the viewer ended";
    shot = screen->grabWindow(0, 57, 111, 565, 307).toImage().convertToFormat(QImage::Format_RGB32);
    shown = shot.pixel(2, 2) == (picture.pixel(2, 2) | 0xFF000000) &&
            count_near(shot, caption, qRgb(0, 0, 255), 60) > 0;
  }
  // A few ticks later, so that ProcessorUsage2 holds a figure.
  QThread::msleep(300);
  shot = screen->grabWindow(0, 57, 111, 565, 307).toImage().convertToFormat(QImage::Format_RGB32);
  probix.terminate();
  probix.waitForFinished();
  ASSERT_TRUE(shown) << "the window did not appear";

  const std::filesystem::path artifacts = PROBIX_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / "probix.png").string())));

  // The background, unscaled from the top-left corner, wherever no control covers it.
  for (QPoint p : {QPoint(2, 2), QPoint(150, 80), QPoint(564, 306), QPoint(200, 120)}) {
    EXPECT_EQ(shot.pixel(p), picture.pixel(p) | 0xFF000000) << p.x() << "," << p.y();
  }

  // Each label's caption in its colour, and the bordered ones framed in black.
  struct Look {
    const char* label;
    QRgb colour;
    bool border;
  };
  const Look looks[] = {
      {"Label7", qRgb(0, 0, 255), false},         {"ComputerName", qRgb(255, 0, 0), true},
      {"Label1", qRgb(0, 0, 255), false},         {"Disk", qRgb(0, 0, 255), true},
      {"ProcessorUsage2", qRgb(255, 0, 0), true}, {"FreePhysicalMemory", qRgb(128, 0, 0), true},
      {"Label21", qRgb(128, 0, 0), false},        {"Label4", qRgb(0, 0, 255), false},
  };
  for (const Look& look : looks) {
    const QRect r = label_rect(look.label);
    EXPECT_GE(count_near(shot, r.adjusted(1, 1, -1, -1), look.colour, 60), 3) << look.label;
    if (look.border) {
      EXPECT_EQ(shot.pixel(r.left(), r.center().y()), qRgb(0, 0, 0)) << look.label;
      EXPECT_EQ(shot.pixel(r.right(), r.bottom()), qRgb(0, 0, 0)) << look.label;
    }
  }
}

// What the shot shows is this machine's memory, swap and disk in megabytes, as the settings stored
// with Probix1 ask: the same figures from /proc/meminfo and statvfs, none of them -1 or negative.
TEST(Screenshot, StoredSettingsShowThisMachinesFiguresInMegabytes) {
  std::map<std::string, long long> meminfo;
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long kilobytes = 0;
  std::string unit;
  while (in >> name >> kilobytes) {
    meminfo[name] = kilobytes;
    std::getline(in, unit);
  }
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  const long long disk_mb = static_cast<long long>(
      (static_cast<unsigned long long>(root.f_blocks) * root.f_frsize) >> 20);

  IDispatch* control = create_probix1_in_process();
  ASSERT_NE(control, nullptr);
  {
    ControlCaller caller(control);
    ASSERT_EQ(caller.put_text(members::Disk, QStringLiteral("c:")), S_OK);  // drive C is "/"
    struct Case {
      Member member;
      long long expected;
    };
    const Case cases[] = {
        {members::PhysicalMemory, meminfo["MemTotal:"] >> 10},
        {members::SwapSize, meminfo["SwapTotal:"] >> 10},
        {members::DiskSpace, disk_mb},
    };
    for (const Case& c : cases) {
      LONG value = -1;
      ASSERT_EQ(caller.get_long(c.member, value), S_OK) << c.member.name;
      EXPECT_EQ(value, c.expected) << c.member.name;
      EXPECT_GE(value, 0) << c.member.name;
    }
    for (const Member& member : {members::FreePhysicalMemory, members::FreeVirtualMemory,
                                 members::SwapUsed, members::DiskFreeSpace}) {
      LONG value = -1;
      ASSERT_EQ(caller.get_long(member, value), S_OK) << member.name;
      EXPECT_GE(value, 0) << member.name;
    }
  }
  control->Release();
}

}  // namespace
}  // namespace probix::viewer::testing
