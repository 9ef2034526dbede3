// The program itself: a control that cannot be created ends it with status 1 and a report that
// names the call and the HRESULT.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

#include "built_module.h"
#include "program_support.h"
#include "test_support.h"

namespace probix::viewer::testing {
namespace {

TEST(Program, ControlThatCannotBeCreatedEndsItWithAReport) {
  // A registry that holds no class, and one whose class names a module that is gone.
  const std::filesystem::path dir = probix::testing::temp_dir() / "program";
  std::filesystem::create_directories(dir);
  const std::filesystem::path gone = dir / "QXPROBIX.so";
  std::filesystem::copy_file(probix::testing::module_path(), gone,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string moved_registry = (dir / "moved.db").string();
  ASSERT_EQ(probix::testing::register_module(gone, {"PROBIX_REGISTRY=" + moved_registry}), 0);
  std::filesystem::remove(gone);

  struct Case {
    std::string registry;
    const char* call;
    const char* hr;
  };
  const Case cases[] = {
      {(dir / "empty.db").string(), "CLSIDFromProgID", "0x800401F3"},
      {moved_registry, "CoCreateInstance", "0x800401F8"},
  };
  for (const Case& c : cases) {
    QProcess probix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PROBIX_REGISTRY"), QString::fromStdString(c.registry));
    probix.setProcessEnvironment(env);
    probix.start(QString::fromStdString(program_path().string()), {});
    ASSERT_TRUE(probix.waitForFinished(60000)) << c.call;
    EXPECT_EQ(probix.exitStatus(), QProcess::NormalExit) << c.call;
    EXPECT_EQ(probix.exitCode(), 1) << c.call;
    const std::string report = probix.readAllStandardError().toStdString();
    EXPECT_NE(report.find("Probix1 could not be created"), std::string::npos) << report;
    EXPECT_NE(report.find(c.call), std::string::npos) << report;
    EXPECT_NE(report.find(c.hr), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace probix::viewer::testing
