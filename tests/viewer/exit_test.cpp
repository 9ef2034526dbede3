// The exit button and a close from the title bar both unload the window, which releases
// Probix1, and end the program's event loop.
#include <QPushButton>
#include <QTimer>

#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

using Exit = ViewerTest;

TEST_F(Exit, ButtonAndCloseEndTheProgram) {
  struct Case {
    const char* how;
    std::function<void(ProbixWindow&)> end;
  };
  const Case cases[] = {
      {"Command1",
       [](ProbixWindow& w) { w.findChild<QPushButton*>(QStringLiteral("Command1"))->click(); }},
      {"title bar", [](ProbixWindow& w) { w.close(); }},
  };
  for (const Case& c : cases) {
    open();
    ASSERT_TRUE(window().form_load());
    window().show();
    QTimer::singleShot(0, &window(), [&] { c.end(window()); });
    // Should the loop not end, this ends it with a status the test refuses.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    EXPECT_EQ(QApplication::exec(), 0) << c.how;
    EXPECT_FALSE(window().isVisible()) << c.how;
    EXPECT_EQ(window().probix1(), nullptr) << c.how;
    EXPECT_EQ(control().refs, 1u) << c.how;  // only the test's own reference is left
    EXPECT_TRUE(failures.empty()) << c.how;
  }
}

}  // namespace
}  // namespace probix::viewer::testing
