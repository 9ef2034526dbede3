// probix: one window that shows the facts Probix1 reports about this computer.
//
// The control is created by class through the class registry (register QXPROBIX.so with regsvr
// first); PROBIX_MACHINE=machines/<name>.json shows a simulated machine instead of this one.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <memory>

#include "objbase.h"
#include "probix/hresult_text.h"
#include "probix1_activation.h"
#include "probix_window.h"

using namespace probix::viewer;

namespace {

// The report of an error that ends the program: on stderr, and in a message box when there is a
// screen to show it on.
void report(const std::string& text) {
  std::fprintf(stderr, "probix: %s\n", text.c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform == u"offscreen" || platform == u"minimal") return;
  QMessageBox::critical(nullptr, QString::fromLatin1(kCaption), QString::fromStdString(text));
}

// --help's text, also the source of the manual page (docs/packaging.md).
constexpr const char* kUsage =
    "Usage: probix [QT-OPTION]...\n"
    "Show the facts the QXPROBIX control reports about this computer in one window: names,\n"
    "operating-system version, processor, memory, performance counters, power, disks,\n"
    "devices and printers. The control is created by class through the class registry: the\n"
    "Debian package registers it for every user; a build tree registers it with regsvr.\n"
    "\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "Other options are Qt's, for example -platform offscreen.\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed\n"
    "  1  the control cannot be created or a call to it failed: one line on standard error\n"
    "     naming the call and the HRESULT, and a message box when there is a screen\n"
    "\n"
    "Environment:\n"
    "  PROBIX_MACHINE           a simulated machine's file, shown instead of this machine\n"
    "  PROBIX_REGISTRY          the user's registry; default\n"
    "                           $XDG_DATA_HOME/probix/registry.db\n"
    "  PROBIX_MACHINE_REGISTRY  the machine's classes; default /var/lib/probix/registry.db\n"
    "  PROBIX_DRIVES            a drive map replacing the automatic one, for example\n"
    "                           C:=/;D:=/home\n";

// --help and --version are answered before Qt starts, so that they need no display.
bool answered_alone(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("probix %s\n", PROBIX_VERSION);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_alone(argc, argv)) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("probix"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/probix/probix.ico")));

  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    report("COM could not be initialised: HRESULT " + probix::hresult_code(hr));
    return 1;
  }
  int status = 1;
  {
    const Activation probix1 = create_probix1(kProbix1Settings);
    if (FAILED(probix1.hr)) {
      std::string text = "Probix1 could not be created: " + probix1.step + " failed with HRESULT " +
                         probix::hresult_code(probix1.hr);
      if (!probix1.reason.empty()) text += " (" + probix1.reason + ")";
      report(text);
    } else {
      std::unique_ptr<DriveServices> drives = platform_drive_services();
      ProbixWindow Probix(probix1.control, *drives);
      probix1.control->Release();  // the window holds it until it is unloaded
      bool failed = false;
      Probix.on_failure([&Probix, &failed](const CallFailure& failure) {
        failed = true;
        report(describe(failure));
        Probix.close();  // the last window: the program ends
      });
      if (Probix.form_load()) {
        Probix.show();
        status = QApplication::exec();
        if (failed) status = 1;
      }
    }
  }
  CoUninitialize();
  return status;
}
