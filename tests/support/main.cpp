// Test entry point: every test process runs against a registry of its own (and machine's classes
// of its own, none until a test registers some), never against a machine named in the caller's
// environment, and without a system bus, so that no test can reach
// logind or hostnamed on the live host even by mistake.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  unsetenv("PROBIX_MACHINE");
  unsetenv("PROBIX_DRIVES");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/probix-tests-have-no-system-bus", 1);
  setenv("PROBIX_REGISTRY", (probix::testing::temp_dir() / "registry.db").c_str(), 1);
  setenv("PROBIX_MACHINE_REGISTRY",
         (probix::testing::temp_dir() / "machine" / "registry.db").c_str(), 1);
  return RUN_ALL_TESTS();
}
