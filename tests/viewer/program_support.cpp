#include "program_support.h"

#include <QProcess>

namespace probix::viewer::testing {

std::filesystem::path program_path() {
  return std::filesystem::path(PROBIX_BINARY_DIR) / "viewer" / "probix";
}

std::filesystem::path module_path() {
  return std::filesystem::path(PROBIX_BINARY_DIR) / "control" / "QXPROBIX.so";
}

int register_module(const std::filesystem::path& module, const std::string& registry) {
  QProcess regsvr;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PROBIX_REGISTRY"), QString::fromStdString(registry));
  regsvr.setProcessEnvironment(env);
  regsvr.start(QString::fromStdString(
                   (std::filesystem::path(PROBIX_BINARY_DIR) / "tools" / "regsvr").string()),
               {QString::fromStdString(module.string())});
  if (!regsvr.waitForFinished(60000) || regsvr.exitStatus() != QProcess::NormalExit) return -1;
  return regsvr.exitCode();
}

}  // namespace probix::viewer::testing
