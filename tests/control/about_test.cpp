// The About box: shown modally when there is a display, skipped at once when there is none, and
// the only thing that brings the desktop toolkit into the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dispatch_calls.h"
#include "qxprobix_ctrl.h"

using namespace probix::testing;

namespace {

bool toolkit_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6Widgets") != std::string::npos) return true;
  }
  return false;
}

void without_display() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

constexpr probix::DialogItem kOkButton = {
    probix::DialogItemKind::kButton, IDOK, {8, 8, 80, 30}, "OK", 0, true};
constexpr probix::DialogTemplate kTestDialog = {"Test", 100, 40, &kOkButton, 1};

// AboutBox through IDispatch: true when it succeeded with no result, and *waited how long it took.
bool about_box(std::chrono::steady_clock::duration* waited) {
  auto* ctrl = new CQXProbixCtrl;
  const auto start = std::chrono::steady_clock::now();
  CallResult result = call(ctrl, DISPID_ABOUTBOX);
  *waited = std::chrono::steady_clock::now() - start;
  ctrl->Release();
  return result.hr == S_OK && result.value.vt == VT_EMPTY;
}

// The cases run in processes of their own (exit 0: passed), so that the toolkit one of them
// loads and the environment it sets are not seen by another.
int about_box_without_display() {
  without_display();
  std::chrono::steady_clock::duration waited;
  return about_box(&waited) && !toolkit_loaded() ? 0 : 1;
}

int dialog_without_display() {
  without_display();
  setenv("QT_QPA_PLATFORM", "xcb", 1);  // a platform that needs a display
  CDialog dialog(kTestDialog);
  return dialog.DoModal() == -1 && !toolkit_loaded() ? 0 : 1;
}

int about_box_offscreen() {
  without_display();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("PROBIX_DIALOG_TIMEOUT_MS", "400", 1);
  if (toolkit_loaded()) return 2;
  std::chrono::steady_clock::duration waited;
  if (!about_box(&waited)) return 3;
  if (!toolkit_loaded()) return 4;
  return waited >= std::chrono::milliseconds(400) ? 0 : 5;
}

int dialog_offscreen_timeout() {
  without_display();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("PROBIX_DIALOG_TIMEOUT_MS", "50", 1);
  CDialog dialog(kTestDialog);
  // Twice: the second dialog uses the toolkit the first one loaded.
  return dialog.DoModal() == IDCANCEL && dialog.DoModal() == IDCANCEL ? 0 : 1;
}

// A display that is named but cannot be opened: an X server that is not there, or a Wayland
// session whose Qt plugin is not installed. Qt would end the process; AboutBox returns as without
// a display.
int about_box_with_unusable_display(const char* variable, const char* value, const char* qpa) {
  without_display();
  setenv(variable, value, 1);
  if (qpa) setenv("QT_QPA_PLATFORM", qpa, 1);
  std::chrono::steady_clock::duration waited;
  if (!about_box(&waited)) return 1;
  CDialog dialog(kTestDialog);
  return dialog.DoModal() == -1 ? 0 : 2;
}

// Offscreen, nobody could close a dialog without a timeout: it is not shown, as the viewer shows
// no message box there.
int dialog_offscreen_without_timeout() {
  without_display();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("PROBIX_DIALOG_TIMEOUT_MS");
  std::chrono::steady_clock::duration waited;
  if (!about_box(&waited)) return 1;
  CDialog dialog(kTestDialog);
  return dialog.DoModal() == -1 ? 0 : 2;
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AboutTest, WithoutADisplayAboutBoxReturnsAtOnceAndLoadsNoToolkit) {
  EXPECT_EXIT(std::exit(about_box_without_display()), ::testing::ExitedWithCode(0), "");
}

TEST_F(AboutTest, WithoutADisplayDialogsAreNotShown) {
  EXPECT_EXIT(std::exit(dialog_without_display()), ::testing::ExitedWithCode(0), "");
}

TEST_F(AboutTest, OffscreenAboutBoxBlocksUntilItsDialogIsClosed) {
  EXPECT_EXIT(std::exit(about_box_offscreen()), ::testing::ExitedWithCode(0), "");
}

TEST_F(AboutTest, ADisplayThatCannotBeOpenedCountsAsNone) {
  EXPECT_EXIT(std::exit(about_box_with_unusable_display("DISPLAY", ":4242", nullptr)),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(about_box_with_unusable_display("DISPLAY", "127.0.0.1:4242", "xcb")),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      std::exit(about_box_with_unusable_display("WAYLAND_DISPLAY", "probix-none", "wayland")),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AboutTest, OffscreenWithoutATimeoutNoDialogIsShown) {
  EXPECT_EXIT(std::exit(dialog_offscreen_without_timeout()), ::testing::ExitedWithCode(0), "");
}

TEST_F(AboutTest, OffscreenDialogClosedByTheTimeoutCountsAsCancelled) {
  EXPECT_EXIT(std::exit(dialog_offscreen_timeout()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
