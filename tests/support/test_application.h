// The QApplication a test of windows needs, offscreen unless the caller chose a platform (the runs
// under Xvfb choose xcb). Header-only: only the test programs that link Qt include it.
#pragma once

#include <QApplication>
#include <QtGlobal>

#include <string>

namespace probix::testing {

class TestApplication {
 public:
  explicit TestApplication(const char* name) : name_(name) {}
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;

 private:
  // Runs before the application is made, which reads the platform once.
  static bool offscreen_unless_chosen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
  }

  [[maybe_unused]] bool platform_chosen_ = offscreen_unless_chosen();
  std::string name_;
  int argc_ = 1;  // QApplication keeps references to both
  char* argv_[2] = {name_.data(), nullptr};
  QApplication app_{argc_, argv_};
};

}  // namespace probix::testing
