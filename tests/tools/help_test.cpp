// Every installed program answers --help and --version on standard output with status 0, before
// it needs a display, a registry or a control: the manual pages are made from these answers
// (docs/packaging.md) at build time, where none of those exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace probix::testing {
namespace {

struct Program {
  std::string name;
  std::string path;
};

const Program kPrograms[] = {
    {"regsvr", PROBIX_BINARY_DIR "/tools/regsvr"},
    {"oleauto", PROBIX_BINARY_DIR "/tools/oleauto"},
    {"probix", PROBIX_BINARY_DIR "/viewer/probix"},
    {"probix-exporter", PROBIX_BINARY_DIR "/exporter/probix-exporter"},
};

// No display, no registry that could be used, no machine file: what a package build has.
const std::vector<std::string> kBareEnvironment = {
    "DISPLAY=",
    "WAYLAND_DISPLAY=",
    "QT_QPA_PLATFORM=",
    "PROBIX_REGISTRY=/nonexistent/registry.db",
    "PROBIX_MACHINE_REGISTRY=/nonexistent/machine.db",
    "PROBIX_MACHINE=/nonexistent/machine.json",
};

TEST(Help, EveryProgramAnswersHelpAndVersionAlone) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ChildProcess help(program.path, {"--help"}, kBareEnvironment);
    EXPECT_EQ(help.finish(), 0) << help.err();
    EXPECT_EQ(help.err(), "");
    // help2man's synopsis is the line that starts with "Usage: NAME".
    const std::string usage = help.out().substr(0, help.out().find('\n'));
    EXPECT_EQ(usage.rfind("sage: " + program.name + " ", 1), 1u) << usage;
    EXPECT_NE(help.out().find("--help"), std::string::npos);
    EXPECT_NE(help.out().find("--version"), std::string::npos);
    ChildProcess version(program.path, {"--version"}, kBareEnvironment);
    EXPECT_EQ(version.finish(), 0) << version.err();
    EXPECT_EQ(version.out(), program.name + " " PROBIX_VERSION "\n");
    EXPECT_EQ(version.err(), "");
  }
}

}  // namespace
}  // namespace probix::testing
